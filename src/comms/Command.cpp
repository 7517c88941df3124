/*
 * Provides the command record's payload setter, the parameter block's entry accessors and byte
 * conversion, the factory for queued commands, and a compile-time table of known codes with its
 * lookups. The MultiCommand setters all go through setBits or setValueBits, which hold the range
 * check; the float variants only reinterpret bits, and the add variants find their slot through
 * parameterCount. The code table must stay strictly ascending because findCommand bisects it.
 * commandFamily scans a separate list of ranges, so a code can belong to a family without being in
 * the table.
 */
#include "comms/Command.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace QuorixSDK {

bool Command::setPayload(std::span<const std::uint8_t> bytes) noexcept
{
    // Checked before anything is written, so a rejected payload leaves length and data as they
    // were; 504 bytes is the most accepted.
    if (bytes.size() > kCommandPayloadCapacity)
        return false;
    // An empty span is accepted and sets length to 0; the copy is skipped because an empty span's
    // data pointer may be null.
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    // The cast cannot truncate because the size is at most 504. Bytes past the new length keep
    // their earlier contents.
    length = static_cast<std::uint16_t>(bytes.size());
    return true;
}

// ---------------------------------------------------------------------------
// MultiCommand
// ---------------------------------------------------------------------------

bool MultiCommand::setBits(std::size_t entry, std::uint16_t id, std::uint32_t value) noexcept
{
    // Refusing entry 16 and above is what makes addBits fail on a full block, since parameterCount
    // then returns 16.
    if (entry >= kEntries)
        return false;
    ids[entry] = id;
    values[entry] = value;
    return true;
}

bool MultiCommand::setFloat(std::size_t entry, std::uint16_t id, float value) noexcept
{
    // bit_cast keeps the exact IEEE-754 bit pattern, so floatAt returns the same value; 1.0f is
    // stored as 0x3F800000.
    return setBits(entry, id, std::bit_cast<std::uint32_t>(value));
}

// Leaves ids[entry] untouched, so a second value written after a parameter keeps its 0 ID and
// parameterCount does not count it.
bool MultiCommand::setValueBits(std::size_t entry, std::uint32_t value) noexcept
{
    if (entry >= kEntries)
        return false;
    values[entry] = value;
    return true;
}

bool MultiCommand::setValueFloat(std::size_t entry, float value) noexcept
{
    return setValueBits(entry, std::bit_cast<std::uint32_t>(value));
}

bool MultiCommand::addBits(std::uint16_t id, std::uint32_t value) noexcept
{
    // With IDs {5, 9, 0, ...}, parameterCount is 2 and the new entry lands at index 2; with all 16
    // IDs non-zero the index is 16 and setBits refuses it.
    return setBits(parameterCount(), id, value);
}

bool MultiCommand::addFloat(std::uint16_t id, float value) noexcept
{
    return setFloat(parameterCount(), id, value);
}

std::size_t MultiCommand::parameterCount() const noexcept
{
    std::size_t n = 0;
    // Stops at the first 0 ID even when later entries have non-zero IDs, so a gap hides everything
    // after it.
    while (n < kEntries && ids[n] != 0)
        ++n;
    return n;
}

std::uint32_t MultiCommand::bitsAt(std::size_t entry) const noexcept
{
    // An out-of-range entry reads as 0, which floatAt turns into +0.0f.
    return entry < kEntries ? values[entry] : 0;
}

float MultiCommand::floatAt(std::size_t entry) const noexcept
{
    return std::bit_cast<float>(bitsAt(entry));
}

std::array<std::uint8_t, MultiCommand::kSize> MultiCommand::toBytes() const noexcept
{
    // Every byte is overwritten by the loop: 16 two-byte IDs fill 0-31 and 16 four-byte values
    // fill 32-95.
    std::array<std::uint8_t, kSize> out{};
    for (std::size_t i = 0; i < kEntries; ++i) {
        // Entry 3, for example, writes its ID at bytes 6-7 and its value at bytes 44-47.
        writeU16(out, 2 * i, ids[i]);
        writeU32(out, kValuesOffset + 4 * i, values[i]);
    }
    return out;
}

bool MultiCommand::fromBytes(std::span<const std::uint8_t> bytes, MultiCommand& out) noexcept
{
    // Checked first, so out is modified only when all 96 bytes are present; bytes beyond 96 are
    // ignored.
    if (bytes.size() < kSize)
        return false;
    for (std::size_t i = 0; i < kEntries; ++i) {
        out.ids[i] = readU16(bytes, 2 * i).value_or(0);
        out.values[i] = readU32(bytes, kValuesOffset + 4 * i).value_or(0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// CommandTx
// ---------------------------------------------------------------------------

std::unique_ptr<CommandTx> CommandTx::create(std::uint16_t code, std::uint16_t length,
                                             std::uint16_t param1, std::uint16_t param2,
                                             const void* data, bool expectReply,
                                             CommandTxStatus* status) noexcept
{
    // Every exit goes through report, so callers may pass a null status.
    auto report = [status](CommandTxStatus s) {
        if (status)
            *status = s;
    };
    // kMaxTransmitPayload is 8 × 60 − 8 = 472, below the 504-byte data array, so the copy below
    // fits; a length of 473 is refused before any allocation.
    if (length > kMaxTransmitPayload) {
        report(CommandTxStatus::ePayloadTooLarge);
        return nullptr;
    }
    // The nothrow form of new answers null instead of throwing, which keeps create noexcept; the
    // unique_ptr then owns the block.
    std::unique_ptr<CommandTx> tx(new (std::nothrow) CommandTx);
    if (!tx) {
        report(CommandTxStatus::eNoMemory);
        return nullptr;
    }
    tx->expectReply = expectReply;
    tx->command.command = code;
    tx->command.length = length;
    tx->command.param1 = param1;
    tx->command.param2 = param2;
    // A null data with a non-zero length is accepted: the length is still recorded and the payload
    // stays zero.
    if (data && length > 0)
        std::memcpy(tx->command.data, data, length);
    report(CommandTxStatus::eOk);
    return tx;
}

// ---------------------------------------------------------------------------
// The vocabulary
// ---------------------------------------------------------------------------

namespace {

using enum CommandDirection;

// Every request expects a reply; length defaults to 0 for header-only commands.
constexpr CommandInfo request(std::uint16_t code, const char* name, std::uint16_t length = 0)
{
    return {name, code, length, eRequest, true};
}

// Reply-only codes are never sent, so they carry no request length and no reply expectation.
constexpr CommandInfo replyOnly(std::uint16_t code, const char* name)
{
    return {name, code, 0, eReplyOnly, false};
}

// The stringised enumerator becomes the log name, and __VA_OPT__ adds the comma only when a length
// is given: QX_REQUEST(eCMDC55_STOP) expands to request(eCMDC55_STOP, "eCMDC55_STOP").
#define QX_REQUEST(code, ...) request(code, #code __VA_OPT__(, ) __VA_ARGS__)
#define QX_REPLY_ONLY(code) replyOnly(code, #code)

// Payload lengths are those the sending classes use: the parameter blocks
// (96), the calorimetry modulation record (12) and the 32-bit words of the
// condenser LED level, the CRX170 command 0x0331, the tensile card words and
// the imaging-station/plunger command 0x0652 (4).  Every other request carries
// its arguments in param1/param2 only.
constexpr CommandInfo kCommands[] = {
    QX_REQUEST(eCMDC55_GETSTATUS),
    QX_REQUEST(eCMDC55_SETPARAMETERS, MultiCommand::kSize),
    QX_REQUEST(eCMDC55_STOP),
    QX_REQUEST(eCMDC55_PROGRAMCONTROL1),
    QX_REQUEST(eCMDC55_PROGRAMCONTROL2),
    QX_REQUEST(eCMDC55_PROGRAMCONTROL3),
    QX_REQUEST(eCMDC55_SETMODE),
    QX_REQUEST(eCMDC55_SETMAINSFREQUENCY),
    QX_REQUEST(eCMDC55_SETVACUUMVALUE),
    QX_REQUEST(eCMDC55_SETTSTVALUE1),
    QX_REQUEST(eCMDC55_SETTSTVALUE2),
    QX_REQUEST(eCMDC55_SETTSTVALUE3),
    QX_REQUEST(eCMDC55_SETTSTVALUE4),
    QX_REQUEST(eCMDC55_TRIGGERSIGNAL),
    QX_REQUEST(eCMDC55_SETVTOVALUE1),
    QX_REQUEST(eCMDC55_SETVTOVALUE2),
    QX_REQUEST(eCMDC55_SETVTOVALUE3),
    QX_REQUEST(eCMDC55_APPLYSAMPLECALS),
    QX_REQUEST(eCMDC55_TSTCALIBRATEDISTANCE),
    QX_REQUEST(eCMDC55_TSTCALIBRATEFORCE),
    QX_REQUEST(eCMDC55_DISCONNECT),
    QX_REQUEST(eCMDC55_CRXSETVALUE1),
    QX_REQUEST(eCMDC55_CRXSETVALUE2),
    QX_REQUEST(eCMDC55_CRXSETVALUE3),
    QX_REQUEST(eCMDC55_CRXSETVALUE4, 4),
    QX_REPLY_ONLY(eCMDC55_HGDATA0),
    QX_REQUEST(eCMDC55_HGSTATUS),
    QX_REPLY_ONLY(eCMDC55_HGDETAILS),
    QX_REPLY_ONLY(eCMDC55_HGVALUES),
    QX_REPLY_ONLY(eCMDC55_HGCABLEDATA),
    QX_REPLY_ONLY(eCMDC55_HGCABLEDETAILS),
    QX_REQUEST(eCMDC55_DSCMODULATION, 12),
    QX_REQUEST(eCMDC55_MOTORSETVALUE1),
    QX_REQUEST(eCMDC55_MOTORSETVALUE2),
    QX_REQUEST(eCMDC55_CRXSETVALUE5),
    QX_REQUEST(eCMDC55_CRXSETVALUE6, 4),
    QX_REQUEST(eCMDC55_CRXSETVALUE7),
    QX_REQUEST(eCMDC55_CONFIGQUERY),
    QX_REPLY_ONLY(eCMDC55_LNPDATA1),
    QX_REPLY_ONLY(eCMDC55_LNPDATA2),
    QX_REQUEST(eCMDC55_STAGESETVALUE1),
    QX_REQUEST(eCMDC55_STAGESETVALUE2),
    QX_REQUEST(eCMDC55_STAGESETVALUE3),
    QX_REPLY_ONLY(eCMDC55_CWDATA),
    QX_REQUEST(eCMDC55_CWDETAILS),
    QX_REQUEST(eCMDC55_CWSETPARAMETERS, MultiCommand::kSize),
    QX_REQUEST(eCMDC5X_GETCARDSLOTS),
    QX_REQUEST(eCMDC5X_GETCONTROLLERINFO),
    QX_REQUEST(eCMDC5X_GETCONTROLLERINFO2),
    QX_REQUEST(eCMDC5X_GETCONTROLLERINFO3),
    QX_REQUEST(eCMDC5X_GETLNPDETAILS),
    QX_REQUEST(eCMDC5X_GETMOTORSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETMOTORSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETDSCSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETDSCSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETVACSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETVACSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETTSTSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETTSTSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETDTCSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETDTCSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETVTOSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETVTOSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETRS232SLOTINFO1),
    QX_REQUEST(eCMDC5X_GETRS232SLOTINFO2),
    QX_REQUEST(eCMDC5X_GETHSSSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETHSSSLOTINFO2),
    QX_REQUEST(eCMDC5X_GETHGDATA),
    QX_REQUEST(eCMDC5X_GETHGVALUES),
    QX_REQUEST(eCMDC5X_GETSTAGECONNECTION),
    QX_REQUEST(eCMDC5X_GETKEYPODDETAILS),
    QX_REQUEST(eCMDC5X_GETSTAGECONFIG),
    QX_REQUEST(eCMDC5X_GETCRXINFO),
    QX_REQUEST(eCMDC5X_GETIMAGINGSTATIONDETAILS),
    QX_REQUEST(eCMDC5X_GETVACSLOTINFO3),
    QX_REQUEST(eCMDC5X_GETTTCSLOTINFO1),
    QX_REQUEST(eCMDC5X_GETSTAGECABLELIMIT),
    QX_REQUEST(eCMDC5X_SETTSTVALUE1, 4),
    QX_REQUEST(eCMDC5X_SETTSTVALUE2),
    QX_REQUEST(eCMDC5X_SETTSTVALUE3, 4),
    QX_REPLY_ONLY(eCMDC5X_IMAGINGSTATIONSTATUS),
    QX_REQUEST(eCMDC5X_IMAGINGSTATIONSET, 4),
};

#undef QX_REQUEST
#undef QX_REPLY_ONLY

// Runs at compile time. A duplicate code fails as well as an out-of-order one, because equal
// neighbours compare >=.
constexpr bool strictlyAscending()
{
    for (std::size_t i = 1; i < std::size(kCommands); ++i)
        if (kCommands[i - 1].code >= kCommands[i].code)
            return false;
    return true;
}
static_assert(strictlyAscending(), "findCommand searches the table by bisection");
// Pins the entry count, so adding or removing a table line forces this number to change too.
static_assert(std::size(kCommands) == 82);

struct FamilyRange
{
    std::uint16_t first;
    std::uint16_t last;
    CommandFamily family;
};

// The ranges do not overlap, so the first match in commandFamily is the only one; 0x064F is raw
// pass-through and 0x0650 starts the imaging-station range.
constexpr FamilyRange kFamilies[] = {
    {0x0300, 0x037F, CommandFamily::eC55},
    {0x04C0, 0x04FF, CommandFamily::eC5X},
    {0x0600, 0x064F, CommandFamily::eRawPassThrough},
    {0x0650, 0x0654, CommandFamily::eImagingStation},
};

} // namespace

std::span<const CommandInfo> commandTable() noexcept
{
    return kCommands;
}

const CommandInfo* findCommand(std::uint16_t code) noexcept
{
    // Answers the first entry whose code is not below the key. For 0x0302, which is not listed, it
    // lands on 0x0303 and the equality test rejects it.
    const auto* it =
        std::lower_bound(std::begin(kCommands), std::end(kCommands), code,
                         [](const CommandInfo& info, std::uint16_t c) { return info.code < c; });
    // A key above the last code gives the end iterator, which also yields null.
    return it != std::end(kCommands) && it->code == code ? it : nullptr;
}

const char* commandName(std::uint16_t code) noexcept
{
    const CommandInfo* info = findCommand(code);
    // Both results are string literals with static storage, so callers may keep the pointer.
    return info ? info->name : "unknown";
}

CommandFamily commandFamily(std::uint16_t code) noexcept
{
    // A linear scan over the four ranges; 0x0380, which lies between the first two, matches none
    // and returns eNone.
    for (const FamilyRange& r : kFamilies)
        if (code >= r.first && code <= r.last)
            return r.family;
    return CommandFamily::eNone;
}

} // namespace QuorixSDK
