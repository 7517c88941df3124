// The command record, the parameter block and the command-code vocabulary.
//
// Everything the library says to a controller, and everything the controller
// answers, is one Command record: an 8-byte header (command code, payload
// length, two 16-bit arguments) followed by the payload.  A reply carries the
// code of the request it answers.  PacketCodec cuts records into 64-byte
// packets and puts them back together.
//
// Payload records are native structures copied to and from the wire byte for
// byte, so the library is built for little-endian hosts only (checked below).
// Field-by-field access goes through the helpers of Payload.h.
//
// Thread safety: the records are plain values; the code table is immutable and
// may be read from any thread.
#pragma once

#include "comms/Payload.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace QuorixSDK {

static_assert(std::endian::native == std::endian::little,
              "payload records are copied to and from the wire byte for byte");

/// Size of the record header: command, length, param1, param2.
inline constexpr std::size_t kCommandHeaderSize = 8;
/// The receive buffer, and so the largest record: 8 header + 504 payload bytes.
inline constexpr std::size_t kCommandRecordSize = 512;
/// Payload bytes a record can hold (the largest reply payload).
inline constexpr std::size_t kCommandPayloadCapacity = kCommandRecordSize - kCommandHeaderSize;
/// Largest payload of an outgoing command: the 512-byte packing buffer holds
/// 8 packets of 60 record bytes, 8 of which are the header (see PacketCodec.h).
inline constexpr std::size_t kMaxTransmitPayload = std::size_t{8} * 60 - kCommandHeaderSize;
/// Codes 0x0000-0x0FFF are valid; a transmit thread drops anything larger.
inline constexpr std::uint16_t kMaxCommandCode = 0x0FFF;

constexpr bool isValidCommandCode(std::uint32_t code) noexcept
{
    return code <= kMaxCommandCode;
}

/// The command and reply record.  Packed by construction (four u16 and a byte
/// array leave no padding), so its bytes are exactly the wire record.
struct Command
{
    std::uint16_t command = 0; ///< command code
    std::uint16_t length = 0;  ///< number of payload bytes in data
    std::uint16_t param1 = 0;  ///< first argument (slot, mode, flag, value: per command)
    std::uint16_t param2 = 0;  ///< second argument
    std::uint8_t data[kCommandPayloadCapacity] = {};

    /// A record with the given header and no payload.
    static Command make(std::uint16_t code, std::uint16_t p1 = 0, std::uint16_t p2 = 0) noexcept
    {
        Command c;
        c.command = code;
        c.param1 = p1;
        c.param2 = p2;
        return c;
    }

    /// Sets `length` and copies the payload.  False, and the record unchanged,
    /// when `bytes` is larger than the record can hold.
    bool setPayload(std::span<const std::uint8_t> bytes) noexcept;

    /// The payload as `length` announces it, clipped to the record: parsers
    /// trust `length`, but a length that lies cannot take them past the record.
    /// Bytes the sender did not fill read as zero (records start zeroed).
    std::span<const std::uint8_t> payload() const noexcept
    {
        return {data, length < kCommandPayloadCapacity ? length : kCommandPayloadCapacity};
    }
    std::span<std::uint8_t> payload() noexcept
    {
        return {data, length < kCommandPayloadCapacity ? length : kCommandPayloadCapacity};
    }

    /// The whole 512-byte record as bytes (header first).
    std::span<const std::uint8_t, kCommandRecordSize> raw() const noexcept
    {
        return std::span<const std::uint8_t, kCommandRecordSize>(
            reinterpret_cast<const std::uint8_t*>(this), kCommandRecordSize);
    }
    std::span<std::uint8_t, kCommandRecordSize> raw() noexcept
    {
        return std::span<std::uint8_t, kCommandRecordSize>(reinterpret_cast<std::uint8_t*>(this),
                                                           kCommandRecordSize);
    }
};

static_assert(sizeof(Command) == kCommandRecordSize);
static_assert(std::is_trivially_copyable_v<Command> && std::is_standard_layout_v<Command>);
static_assert(offsetof(Command, command) == 0 && offsetof(Command, length) == 2 &&
              offsetof(Command, param1) == 4 && offsetof(Command, param2) == 6 &&
              offsetof(Command, data) == kCommandHeaderSize);

/// The 96-byte parameter block of 0x0301 and 0x0340: 16 parameter IDs, then 16
/// 32-bit values; value i goes with ID i.  The list ends at the first 0 ID.  A
/// parameter that takes two values carries the second in the next value slot,
/// whose ID stays 0 (so such a parameter is the last of its block).
struct MultiCommand
{
    static constexpr std::size_t kEntries = 16;
    static constexpr std::size_t kSize = 96;
    static constexpr std::size_t kValuesOffset = 32;

    std::uint16_t ids[kEntries] = {};
    std::uint32_t values[kEntries] = {}; ///< IEEE-754 single or integer, per parameter

    /// Entry setters; false, and nothing changed, when `entry` is out of range.
    bool setFloat(std::size_t entry, std::uint16_t id, float value) noexcept;
    bool setBits(std::size_t entry, std::uint16_t id, std::uint32_t value) noexcept;
    /// A value slot alone (the second value of a two-value parameter).
    bool setValueFloat(std::size_t entry, float value) noexcept;
    bool setValueBits(std::size_t entry, std::uint32_t value) noexcept;

    /// Appends after the last used entry (the first entry with a 0 ID); false
    /// when the block is full.
    bool addFloat(std::uint16_t id, float value) noexcept;
    bool addBits(std::uint16_t id, std::uint32_t value) noexcept;

    /// Number of parameters before the first 0 ID.
    std::size_t parameterCount() const noexcept;
    /// Value of an entry; 0 for an entry out of range.
    std::uint32_t bitsAt(std::size_t entry) const noexcept;
    float floatAt(std::size_t entry) const noexcept;

    /// The wire form (little-endian IDs at 0-31, values at 32-95).
    std::array<std::uint8_t, kSize> toBytes() const noexcept;
    /// Reads a block from the first 96 bytes of `bytes`; false, and `out`
    /// unchanged, when fewer than 96 bytes are given.
    static bool fromBytes(std::span<const std::uint8_t> bytes, MultiCommand& out) noexcept;
};

static_assert(sizeof(MultiCommand) == MultiCommand::kSize);
static_assert(offsetof(MultiCommand, values) == MultiCommand::kValuesOffset);
static_assert(std::is_trivially_copyable_v<MultiCommand>);

/// Why CommandTx::create gave no command.
enum class CommandTxStatus
{
    eOk,
    ePayloadTooLarge, ///< more than kMaxTransmitPayload bytes: it could never be packed
    eNoMemory,        ///< the allocation failed
};

/// A queued command: whether the transmit thread waits for its reply (and
/// allows 3 attempts) followed by the record, in one heap block.
struct CommandTx
{
    bool expectReply = false;
    Command command;

    /// Builds a queued command as sendCommand does: header fields as given, and
    /// when `data` is non-null and `length` > 0 a copy of `length` bytes of it
    /// (with `data` null the payload stays zero).  Never throws: answers null
    /// when `length` exceeds kMaxTransmitPayload or memory runs out, and stores
    /// the reason in `*status` when `status` is non-null.  A code above
    /// kMaxCommandCode is accepted here; the transmit thread drops it with its
    /// own warning when it comes to send it.
    static std::unique_ptr<CommandTx> create(std::uint16_t code, std::uint16_t length,
                                             std::uint16_t param1, std::uint16_t param2,
                                             const void* data, bool expectReply,
                                             CommandTxStatus* status = nullptr) noexcept;
};

// ---------------------------------------------------------------------------
// The command-code vocabulary.
// ---------------------------------------------------------------------------

enum CommandCode : std::uint16_t
{
    eCMDC55_GETSTATUS = 0x0300,
    eCMDC55_SETPARAMETERS = 0x0301,
    eCMDC55_STOP = 0x0303,
    eCMDC55_PROGRAMCONTROL1 = 0x0304,
    eCMDC55_PROGRAMCONTROL2 = 0x0305,
    eCMDC55_PROGRAMCONTROL3 = 0x0306,
    eCMDC55_SETMODE = 0x0307,
    eCMDC55_SETMAINSFREQUENCY = 0x0308,
    eCMDC55_SETVACUUMVALUE = 0x0309,
    eCMDC55_SETTSTVALUE1 = 0x030A,
    eCMDC55_SETTSTVALUE2 = 0x030B,
    eCMDC55_SETTSTVALUE3 = 0x030C,
    eCMDC55_SETTSTVALUE4 = 0x030D,
    eCMDC55_TRIGGERSIGNAL = 0x030E,
    eCMDC55_SETVTOVALUE1 = 0x030F,
    eCMDC55_SETVTOVALUE2 = 0x0310,
    eCMDC55_SETVTOVALUE3 = 0x0311,
    eCMDC55_APPLYSAMPLECALS = 0x0312,
    eCMDC55_TSTCALIBRATEDISTANCE = 0x0313,
    eCMDC55_TSTCALIBRATEFORCE = 0x0314,
    eCMDC55_DISCONNECT = 0x0317,
    eCMDC55_CRXSETVALUE1 = 0x0318,
    eCMDC55_CRXSETVALUE2 = 0x0319,
    eCMDC55_CRXSETVALUE3 = 0x031A,
    eCMDC55_CRXSETVALUE4 = 0x031B,
    eCMDC55_HGDATA0 = 0x031C,
    eCMDC55_HGSTATUS = 0x031D,
    eCMDC55_HGDETAILS = 0x031E,
    eCMDC55_HGVALUES = 0x031F,
    eCMDC55_HGCABLEDATA = 0x0320,
    eCMDC55_HGCABLEDETAILS = 0x0321,
    eCMDC55_DSCMODULATION = 0x0329,
    eCMDC55_MOTORSETVALUE1 = 0x032A,
    eCMDC55_MOTORSETVALUE2 = 0x032B,
    eCMDC55_CRXSETVALUE5 = 0x0330,
    eCMDC55_CRXSETVALUE6 = 0x0331,
    eCMDC55_CRXSETVALUE7 = 0x0332,
    eCMDC55_CONFIGQUERY = 0x0333,
    eCMDC55_LNPDATA1 = 0x0334,
    eCMDC55_LNPDATA2 = 0x0335,
    eCMDC55_STAGESETVALUE1 = 0x033A,
    eCMDC55_STAGESETVALUE2 = 0x033B,
    eCMDC55_STAGESETVALUE3 = 0x033C,
    eCMDC55_CWDATA = 0x033E,
    eCMDC55_CWDETAILS = 0x033F,
    eCMDC55_CWSETPARAMETERS = 0x0340,
    eCMDC5X_GETCARDSLOTS = 0x04C1,
    eCMDC5X_GETCONTROLLERINFO = 0x04C2,
    eCMDC5X_GETCONTROLLERINFO2 = 0x04C3,
    eCMDC5X_GETCONTROLLERINFO3 = 0x04C4,
    eCMDC5X_GETLNPDETAILS = 0x04C5,
    eCMDC5X_GETMOTORSLOTINFO1 = 0x04C6,
    eCMDC5X_GETMOTORSLOTINFO2 = 0x04C7,
    eCMDC5X_GETDSCSLOTINFO1 = 0x04C8,
    eCMDC5X_GETDSCSLOTINFO2 = 0x04C9,
    eCMDC5X_GETVACSLOTINFO1 = 0x04CA,
    eCMDC5X_GETVACSLOTINFO2 = 0x04CB,
    eCMDC5X_GETTSTSLOTINFO1 = 0x04CC,
    eCMDC5X_GETTSTSLOTINFO2 = 0x04CD,
    eCMDC5X_GETDTCSLOTINFO1 = 0x04CE,
    eCMDC5X_GETDTCSLOTINFO2 = 0x04CF,
    eCMDC5X_GETVTOSLOTINFO1 = 0x04D0,
    eCMDC5X_GETVTOSLOTINFO2 = 0x04D1,
    eCMDC5X_GETRS232SLOTINFO1 = 0x04D2,
    eCMDC5X_GETRS232SLOTINFO2 = 0x04D3,
    eCMDC5X_GETHSSSLOTINFO1 = 0x04D4,
    eCMDC5X_GETHSSSLOTINFO2 = 0x04D5,
    eCMDC5X_GETHGDATA = 0x04D6,
    eCMDC5X_GETHGVALUES = 0x04D7,
    eCMDC5X_GETSTAGECONNECTION = 0x04DB,
    eCMDC5X_GETKEYPODDETAILS = 0x04DC,
    eCMDC5X_GETSTAGECONFIG = 0x04DD,
    eCMDC5X_GETCRXINFO = 0x04DE,
    eCMDC5X_GETIMAGINGSTATIONDETAILS = 0x04E6,
    eCMDC5X_GETVACSLOTINFO3 = 0x04E9,
    eCMDC5X_GETTTCSLOTINFO1 = 0x04EF,
    eCMDC5X_GETSTAGECABLELIMIT = 0x04F1,
    eCMDC5X_SETTSTVALUE1 = 0x04F2,
    eCMDC5X_SETTSTVALUE2 = 0x04F3,
    eCMDC5X_SETTSTVALUE3 = 0x04F4,
    eCMDC5X_IMAGINGSTATIONSTATUS = 0x0650,
    eCMDC5X_IMAGINGSTATIONSET = 0x0652,
};

/// Who sends a code.
enum class CommandDirection : std::uint8_t
{
    eRequest,   ///< the library sends it and the controller answers with the same code
    eReplyOnly, ///< only the controller sends it; the library parses it, never sends it
};

/// The code ranges by which replies are routed.
enum class CommandFamily : std::uint8_t
{
    eNone,           ///< outside every range
    eC55,            ///< 0x0300-0x037F: status, parameter writes, stop, device and stage commands
    eC5X,            ///< 0x04C0-0x04FF: configuration queries, card slots, device details
    eRawPassThrough, ///< 0x0600-0x064F: application-built commands, reply stored whole
    eImagingStation, ///< 0x0650-0x0654
};

/// What the library knows about one code.
struct CommandInfo
{
    const char* name; ///< the enumerator's name, for logs
    std::uint16_t code;
    /// Payload bytes the library sends with it (0: header only; 96: a
    /// MultiCommand).  0 for reply-only codes.
    std::uint16_t requestLength;
    CommandDirection direction;
    /// The library waits for the answer (and retries).  Every code the library
    /// sends expects one; false for reply-only codes.
    bool expectsReply;
};

/// Every code the library sends or parses, in ascending order.
std::span<const CommandInfo> commandTable() noexcept;
/// The entry for `code`, or null for a code outside the vocabulary.
const CommandInfo* findCommand(std::uint16_t code) noexcept;
/// The enumerator name of `code`, or "unknown" for a code outside the vocabulary.
const char* commandName(std::uint16_t code) noexcept;
/// The range `code` belongs to.
CommandFamily commandFamily(std::uint16_t code) noexcept;

} // namespace QuorixSDK
