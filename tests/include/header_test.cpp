// The public header seen from C++ and, through header_c99.c, from C: the
// layouts must agree, Variant must write only its own member's bytes, and
// every named flag must sit on its bit.
#include "quorix/QuorixSDK.h"

#include "header_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

extern "C" {
// Defined in header_c99.c, which is compiled as C; C linkage keeps the names unmangled. Each
// prototype here must match the C definition by hand, as the linker does not compare C signatures.
size_t header_c_size(size_t index);
size_t header_c_offset(size_t index);
int header_c_is_receive_error(uint32_t code);
uint64_t header_c_controller_status_flag(unsigned index);
uint64_t header_c_stage_config_flag(unsigned index);
void header_c_fill_serial(CommsInfo* info);
void header_c_fill_usb(CommsInfo* info);
void header_c_fill_running(Running* running);
void header_c_fill_information(ConnectionInformation* info);
uint32_t header_c_variant_word(Variant v);
void header_c_variant_float(float value, Variant* out);
ControllerStatus header_c_status_with_heater1(ControllerStatus status);
void header_c_fill_bytes(void* storage, int byte, size_t length);
void header_c_copy_bytes(unsigned char* out, const void* storage, size_t length);
const char* header_c_error_text(uint32_t code);
QuorixNewValueCallback header_c_new_value_callback(void);
QuorixLogCallback header_c_log_callback(void);
uint32_t header_c_stage_value_count(void);
uint32_t header_c_last_value(void);
}

namespace {

using Bytes = std::array<unsigned char, 8>;

// The index walks the lists in the same order the C unit filled its arrays, so the nth expansion
// here pairs with element n there.
TEST(HeaderLayout, CAndCppAgreeOnSizesAndOffsets)
{
    size_t index = 0;
#define CHECK_SIZE(type)                                                                           \
    EXPECT_EQ(sizeof(type), header_c_size(index)) << #type;                                        \
    ++index;
    HEADER_LAYOUT_TYPES(CHECK_SIZE)
#undef CHECK_SIZE
    index = 0;
#define CHECK_OFFSET(type, field)                                                                  \
    EXPECT_EQ(offsetof(type, field), header_c_offset(index)) << #type "." #field;                  \
    ++index;
    HEADER_LAYOUT_FIELDS(CHECK_OFFSET)
#undef CHECK_OFFSET
}

TEST(HeaderLayout, RecordsFilledInCReadBackInCpp)
{
    CommsInfo serial;
    header_c_fill_serial(&serial);
    EXPECT_EQ(eCommsTypeSerial, serial.type);
    EXPECT_STREQ("/dev/ttyS4", serial.settings.serial.port);
    // These two values were written in C from the default macros, so they also pin what those
    // macros expand to.
    EXPECT_EQ(115200u, serial.settings.serial.baudrate);
    EXPECT_EQ(5u, serial.settings.serial.portTimeout);

    CommsInfo usb;
    header_c_fill_usb(&usb);
    const auto* raw = reinterpret_cast<const unsigned char*>(&usb);
    // Fixed byte positions check the wire layout itself, not just agreement: type at byte 0,
    // settings from byte 4 with the vendor ID first, then product ID at 6 and the serial number at
    // 8.
    EXPECT_EQ(2u, raw[0]); // type, little-endian
    EXPECT_EQ(QUORIX_DEFAULT_VENDOR_ID & 0xFFu, raw[4]);
    EXPECT_EQ(QUORIX_DEFAULT_VENDOR_ID >> 8, raw[5]);
    EXPECT_EQ(13u, raw[6]); // productID
    EXPECT_EQ(0, std::memcmp(raw + 8, "QX0123456789ABCD", 17));
    uint32_t timeout = 0;
    // Settings begin at byte 4, and the USB timeout lies 24 bytes into them, at byte 28.
    std::memcpy(&timeout, raw + 4 + 24, 4);
    EXPECT_EQ(1234u, timeout);

    Running running;
    header_c_fill_running(&running);
    const auto* r = reinterpret_cast<const unsigned char*>(&running);
    // programWord 0x11223344 is stored little-endian, so its low byte 0x44 comes first; likewise
    // byte 24 holds 0xFE, the low byte of imagingStationStatus 0xCAFE.
    EXPECT_EQ(0x44u, r[0]);
    EXPECT_EQ(0x40u, r[20]);
    EXPECT_EQ(0x01u, r[23]);
    EXPECT_EQ(0xFEu, r[24]);
    EXPECT_EQ(0x48u, r[32 + 5]); // bits 43 and 46: motorStoppedX, motorStoppedY
    EXPECT_EQ(0x02u, r[32 + 6]); // bit 49: motorStoppedZ
    EXPECT_TRUE(running.status.flag.motorStoppedX && running.status.flag.motorStoppedY &&
                running.status.flag.motorStoppedZ);
    EXPECT_FALSE(running.status.flag.motorTravelMinX);

    ConnectionInformation info;
    header_c_fill_information(&info);
    const auto* c = reinterpret_cast<const unsigned char*>(&info);
    uint32_t word = 0;
    std::memcpy(&word, c + 0, 4);
    EXPECT_EQ(10015u, word);
    // Firmware text at byte 52, stage id at 96, controllerWords from 320 so element 16 sits at 320
    // + 64 = 384, and the limit word at 412.
    EXPECT_STREQ("V1.23", reinterpret_cast<const char*>(c + 52));
    std::memcpy(&word, c + 96, 4);
    EXPECT_EQ(2910u, word);
    EXPECT_EQ(0x10u, c[189]);
    std::memcpy(&word, c + 320 + 16 * 4, 4);
    EXPECT_EQ(17u, word);
    std::memcpy(&word, c + 412, 4);
    EXPECT_EQ(0xA5A5A5A5u, word);
}

TEST(HeaderLayout, ValuesCrossTheLanguageBoundaryByValue)
{
    // The Variant is passed to C by value and read back through its 32-bit member.
    EXPECT_EQ(7u, header_c_variant_word(Variant(7u)));
    // The Variant starts as all ones; the C side clears the whole 64 bits before storing the
    // float, so the upper half must read 0.
    Variant f(uint64_t{0xFFFFFFFFFFFFFFFF});
    header_c_variant_float(-2.5f, &f);
    EXPECT_EQ(-2.5f, f.vFloat32);
    EXPECT_EQ(0u, f.vUint64 >> 32);

    ControllerStatus status{};
    status.value = QUORIX_CONTROLLER_STATUS_INITIAL;
    ControllerStatus changed = header_c_status_with_heater1(status);
    // heater1Started is bit 2, so the returned word is the initial status with only that bit
    // added.
    EXPECT_EQ(QUORIX_CONTROLLER_STATUS_INITIAL | (uint64_t{1} << 2), changed.value);

    // Only non-null is checked here; whether the callbacks' types match is settled when the C unit
    // compiles.
    EXPECT_NE(nullptr, header_c_new_value_callback());
    EXPECT_NE(nullptr, header_c_log_callback());
}

TEST(HeaderLayout, SdkErrorCodesAgreeWithC)
{
    EXPECT_EQ(0xECF00001u, eSDKErrorNotInitialised);
    EXPECT_EQ(0xECF00017u, eSDKErrorMisalignedPacket);
    EXPECT_TRUE(header_c_is_receive_error(eSDKErrorReceiveTimeout));
    // Passed as a bare number: it must equal one of the three codes the C switch accepts, or the
    // call returns 0.
    EXPECT_TRUE(header_c_is_receive_error(0xECF0000Bu));
    EXPECT_FALSE(header_c_is_receive_error(eSDKErrorUSBSendFailed));
}

// Passing Variant by value across the C boundary needs it trivially copyable, standard-layout and
// the same eight bytes as in C.
static_assert(std::is_trivially_copyable_v<Variant>);
static_assert(std::is_standard_layout_v<Variant>);
static_assert(sizeof(Variant) == 8 && alignof(Variant) == 8);
// Without these, a pointer could convert to bool and pick the bool constructor or assignment.
static_assert(!std::is_constructible_v<Variant, int*>, "a pointer must not become a bool");
static_assert(!std::is_assignable_v<Variant&, const char*>, "a pointer must not become a bool");

// The bytes a Variant holds after `make` runs over eight 0xFF bytes.  The
// storage is filled and read by the C unit, which the compiler cannot see
// into, so the bytes the constructor leaves alone are truly left alone.
template <typename Make> Bytes bytesAfter(Make make)
{
    // Aligned as a Variant so that placement new into it is well-formed.
    alignas(Variant) unsigned char storage[sizeof(Variant)];
    header_c_fill_bytes(storage, 0xFF, sizeof storage);
    make(storage);
    Bytes out{};
    header_c_copy_bytes(out.data(), storage, out.size());
    return out;
}

// Eight bytes with the given low bytes and 0xFF above them; for example expected({0x05, 0, 0, 0})
// is 05 00 00 00 FF FF FF FF.
Bytes expected(std::initializer_list<unsigned char> low)
{
    Bytes b;
    b.fill(0xFF);
    std::copy(low.begin(), low.end(), b.begin());
    return b;
}

TEST(HeaderVariant, DefaultConstructorZeroesAllEightBytes)
{
    // Both value-initialisation forms must clear all eight bytes, unlike the member constructors
    // below.
    EXPECT_EQ(Bytes{}, bytesAfter([](void* p) { new (p) Variant(); }));
    EXPECT_EQ(Bytes{}, bytesAfter([](void* p) { new (p) Variant{}; }));
}

// Constructs a Variant from `value` at `storage`.  Reached only through a
// volatile function pointer, so the constructor's own code runs as compiled:
// where the optimiser sees a whole construction it may treat the bytes
// outside the member as indeterminate and write them too, which is why the
// header tells code that must keep those bytes to assign instead.
template <typename T> void constructAt(void* storage, T value)
{
    new (storage) Variant(value);
}

template <typename T> Bytes bytesAfterConstructing(T value)
{
    void (*volatile construct)(void*, T) = &constructAt<T>;
    return bytesAfter([&](void* p) { construct(p, value); });
}

TEST(HeaderVariant, ConstructorsWriteOnlyTheirOwnMember)
{
    // Little-endian images: int32 -2 is FE FF FF FF, 1.0f is 00 00 80 3F, and only the uint64 case
    // overwrites all eight bytes. Enum values take four bytes, e.g. eTSTModeForce as 03 00 00 00.
    EXPECT_EQ(expected({0x01}), bytesAfterConstructing(true));
    EXPECT_EQ(expected({0x00}), bytesAfterConstructing(false));
    EXPECT_EQ(expected({0xFE, 0xFF, 0xFF, 0xFF}), bytesAfterConstructing(int32_t{-2}));
    EXPECT_EQ(expected({0x04, 0x03, 0x02, 0x01}), bytesAfterConstructing(0x01020304u));
    EXPECT_EQ(expected({0x00, 0x00, 0x80, 0x3F}), bytesAfterConstructing(1.0f));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
              bytesAfterConstructing(uint64_t{0x0807060504030201}));
    EXPECT_EQ(expected({0x03, 0x00, 0x00, 0x00}), bytesAfterConstructing(eTSTModeForce));
    EXPECT_EQ(expected({0x04, 0x00, 0x00, 0x00}),
              bytesAfterConstructing(eControllerTypeModel10015));
}

TEST(HeaderVariant, AssignmentsWriteOnlyTheirOwnMember)
{
    // Each case runs a captureless lambda turned into a plain function pointer, so cases of
    // different bodies share one table.
    struct Case
    {
        const char* name;
        Bytes (*run)();
        Bytes want;
    };
    // Start from a Variant whose eight bytes are all 0xFF, then assign.
    const Case cases[] = {
        {"bool",
         [] {
             return bytesAfter([](void* p) {
                 Variant* v = std::launder(reinterpret_cast<Variant*>(p));
                 *v = false;
             });
         },
         expected({0x00})},
        {"u32",
         [] {
             return bytesAfter([](void* p) {
                 Variant* v = std::launder(reinterpret_cast<Variant*>(p));
                 *v = 5u;
             });
         },
         expected({0x05, 0x00, 0x00, 0x00})},
        {"float",
         [] {
             return bytesAfter([](void* p) {
                 Variant* v = std::launder(reinterpret_cast<Variant*>(p));
                 *v = 2.0f;
             });
         },
         expected({0x00, 0x00, 0x00, 0x40})},
        {"TSTMode",
         [] {
             return bytesAfter([](void* p) {
                 Variant* v = std::launder(reinterpret_cast<Variant*>(p));
                 *v = eTSTModeStop;
             });
         },
         expected({0x05, 0x00, 0x00, 0x00})},
    };
    // The case name is printed with a failure to show which assignment wrote bytes outside its
    // member.
    for (const Case& c : cases)
        EXPECT_EQ(c.want, c.run()) << c.name;
}

TEST(HeaderVariant, CopiesCarryAllEightBytes)
{
    // Assigning true changes byte 0 only, 0x88 to 0x01; the copy must then keep all eight bytes,
    // giving 0x1122334455667701.
    Variant a(uint64_t{0x1122334455667788});
    a = true; // byte 0 only
    Variant b = a;
    EXPECT_EQ(0x1122334455667701u, b.vUint64);
}

// Each flag is set once through the C++ bit field and once through the C function at the same list
// index, and both must give 1 << bit. The final counts pin the list lengths at 30 and 27.
TEST(HeaderFlags, EveryNamedFlagSitsOnItsBitInBothLanguages)
{
    unsigned index = 0;
#define CHECK_STATUS(bit, name)                                                                    \
    {                                                                                              \
        ControllerStatus s{};                                                                      \
        s.flag.name = 1;                                                                           \
        EXPECT_EQ(uint64_t{1} << (bit), s.value) << #name;                                         \
        EXPECT_EQ(uint64_t{1} << (bit), header_c_controller_status_flag(index)) << #name;          \
        ++index;                                                                                   \
    }
    QUORIX_CONTROLLER_STATUS_FLAGS(CHECK_STATUS)
#undef CHECK_STATUS
    EXPECT_EQ(30u, index);

    index = 0;
#define CHECK_CONFIG(bit, name)                                                                    \
    {                                                                                              \
        StageConfig s{};                                                                           \
        s.flag.name = 1;                                                                           \
        EXPECT_EQ(uint64_t{1} << (bit), s.value) << #name;                                         \
        EXPECT_EQ(uint64_t{1} << (bit), header_c_stage_config_flag(index)) << #name;               \
        ++index;                                                                                   \
    }
    QUORIX_STAGE_CONFIG_FLAGS(CHECK_CONFIG)
#undef CHECK_CONFIG
    EXPECT_EQ(27u, index);
}

// Reading goes the other way: a word written whole must show through the bit fields, e.g. bit 25
// of a StageConfig reads as supportsPressure and not supportsVacuum.
TEST(HeaderFlags, BitFieldsReadTheWholeWord)
{
    ControllerStatus s{};
    s.value = ~uint64_t{0};
    EXPECT_EQ(1u, s.flag.hssZeroLimit);
    s.value = QUORIX_CONTROLLER_STATUS_INITIAL;
    EXPECT_EQ(1u, s.flag.motorStoppedX);
    EXPECT_EQ(1u, s.flag.motorStoppedY);
    EXPECT_EQ(1u, s.flag.motorStoppedZ);
    EXPECT_EQ(0u, s.flag.motorTravelMaxZ);

    StageConfig c{};
    c.value = uint64_t{1} << 25;
    EXPECT_EQ(1u, c.flag.supportsPressure);
    EXPECT_EQ(0u, c.flag.supportsVacuum);
}

TEST(HeaderFlags, ConnectionStatusBits)
{
    // Connection statuses are single bits, so several can be combined in one word.
    EXPECT_EQ(1u, eConnectionStatusConnected);
    EXPECT_EQ(1u << 6, eConnectionStatusSerialNumberRequired);
    EXPECT_EQ(1u << 11, eConnectionStatusUnexpectedError);
}

TEST(HeaderErrors, ControllerErrorTexts)
{
    struct Case
    {
        uint32_t code;
        const char* text;
    };
    // A nullptr entry is a code with no text: both the C++ and the C call must return null for it,
    // not an empty string.
    const Case cases[] = {
        {0, "No Error"},
        {1, nullptr},
        {2, nullptr},
        {20, nullptr},
        {21, "CRX170 Chamber sensor open circuit"},
        {24, "CRX170 LN2 Switch sensor over range"},
        {27, "CRX170 Dewar empty"},
        {30, "CRX170 Motor position error"},
        {31, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases) {
        const char* cpp = quorixControllerErrorText(c.code);
        const char* fromC = header_c_error_text(c.code);
        if (c.text == nullptr) {
            EXPECT_EQ(nullptr, cpp) << c.code;
            EXPECT_EQ(nullptr, fromC) << c.code;
        } else {
            EXPECT_STREQ(c.text, cpp) << c.code;
            EXPECT_STREQ(c.text, fromC) << c.code;
        }
    }
    // The two functions number their texts differently: quorixControllerErrorMessage(27) gives the
    // text that quorixControllerErrorText returns for 30.
    EXPECT_STREQ("HSS300 motor winding error (type 2)", quorixControllerErrorMessage(16));
    EXPECT_STREQ("CRX170 Motor position error", quorixControllerErrorMessage(27));
    EXPECT_EQ(nullptr, quorixControllerErrorMessage(28));
}

TEST(HeaderCatalogue, StageValuesAreNumberedWithoutGaps)
{
    // Every value's enumerator must equal its position in the list, so 253 entries run from 0 to
    // 252.
    uint32_t expectedNumber = 0;
#define CHECK_NUMBER(number, name, member, ops, bytes)                                             \
    EXPECT_EQ(expectedNumber, static_cast<uint32_t>(eStageValueType##name)) << #name;              \
    ++expectedNumber;
    QUORIX_STAGE_VALUES(CHECK_NUMBER)
#undef CHECK_NUMBER
    EXPECT_EQ(uint32_t{QUORIX_STAGE_VALUE_COUNT}, expectedNumber);
    // The C count expands to 0 followed by one +1 per entry; three entries would give 0 +1 +1 +1 =
    // 3.
    EXPECT_EQ(253u, header_c_stage_value_count());
    EXPECT_EQ(252u, header_c_last_value());
}

TEST(HeaderCatalogue, MessageCodesSkipTheUnassignedOnes)
{
    // Slots for codes 0 to 132; at() throws on a larger code, which fails the test rather than
    // writing past the array.
    std::array<bool, 133> used{};
    unsigned count = 0;
#define MARK(code, name)                                                                           \
    used.at(code) = true;                                                                          \
    ++count;
    QUORIX_MESSAGE_CODES(MARK)
#undef MARK
    EXPECT_EQ(125u, count);
    for (unsigned code : {0u, 94u, 122u, 123u, 124u, 125u, 126u, 127u})
        EXPECT_FALSE(used[code]) << code;
    EXPECT_EQ(1u, eQuorixFunctionMsgCode_OpenComms);
    EXPECT_EQ(21u, eQuorixFunctionMsgCode_GetValue);
    EXPECT_EQ(132u, eQuorixFunctionMsgCode_CW56Stop);
}

TEST(HeaderCatalogue, CardCodesMapToOptionBoardTypes)
{
    unsigned count = 0;
    bool vacuum10519 = false;
// Counts the entries and, through token pasting, checks that code 10519 names the Vacuum10519
// board type.
#define CARD(code, type)                                                                           \
    ++count;                                                                                       \
    if ((code) == 10519)                                                                           \
        vacuum10519 = (eOptionBoardType##type == eOptionBoardTypeVacuum10519);
    QUORIX_OPTION_BOARD_CARD_CODES(CARD)
#undef CARD
    EXPECT_EQ(30u, count);
    EXPECT_TRUE(vacuum10519);
}

} // namespace
