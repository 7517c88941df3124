// ValueTable: the value machinery shared by stages, option cards and bus
// devices.
//
// Each of those objects keeps the payloads of some controller replies
// ("blocks", laid end to end in one record) and answers StageValueTypes read
// from fixed places in them.  What differs from class to class is data, so
// each class describes itself with one ValueTableLayout:
//
//   - the size of each block (the information, data and third block of a
//     card; the one status block of a stage), laid end to end;
//   - a ValueRow per value it answers: where the value sits and how it is
//     read, its limits, its resolution, and what a write sends (a 0x0301
//     parameter ID or a command carrying the value in param1);
//   - a DataColumn per data-log column, in header order (columns are not one
//     per value: a record value has several, and some columns show bits or
//     fields that no value answers).
//
// The ValueTable object holds the record under its own lock, so a reading, a
// record copy or a write never mixes two replies:
//
//     constexpr ValueRow kRows[] = {
//         {.type = eStageValueTypeVtoCardFlag, .reading = ValueReading::eFlagNonZero,
//          .block = 1, .offset = 0},
//     };
//     constexpr ValueTableLayout kLayout{{112, 104}, kRows, {}};
//     ValueTable table(kLayout);
//     table.fill(1, reply->payload());             // receive thread
//     table.getValue(type, in, out);               // caller's thread
//
// Objects that write data-log columns implement IDataColumnSource; a stage's
// recording asks its own table and every card and bus device of its
// controller that is one, so a new family's columns reach the CSV file
// without the recording knowing the family.
//
// Thread safety: every operation of ValueTable may be called from any
// thread.  Its lock is a leaf but for setValue and update, which queue their
// commands with the lock held (sendCommand only queues and calls nothing
// back).
#pragma once

#include "quorix/QuorixSDK.h"
#include "system/DataLog.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <utility>

namespace QuorixSDK {

class IController;

/// How a value is read from its block.
enum class ValueReading : std::uint8_t
{
    eNone,           ///< not read (the row gives limits, resolution or a write only)
    eFloat,          ///< a float, answered in vFloat32
    eUint32,         ///< a u32, answered in vUint32
    eFlagNonZero,    ///< vBoolean: the u32 is not 0
    eFlagEqualsOne,  ///< vBoolean: the u32 equals 1
    eRecord,         ///< `bytes` bytes copied to in.vPtr, vBoolean true; a null
                     ///< pointer is not answered
    eRecordAnswered, ///< as eRecord, but a null pointer answers true with
                     ///< vBoolean false
    eZeroUnowned,    ///< vFloat32 0.0, answered false (listed, not readable)
};

/// One value an object answers.
struct ValueRow
{
    StageValueType type;
    ValueReading reading = ValueReading::eNone;
    std::uint8_t block = 0;   ///< which block of the record
    std::uint16_t offset = 0; ///< byte offset inside that block
    std::uint16_t bytes = 0;  ///< record size (eRecord, eRecordAnswered)
    bool hasResolution = false;
    float places = 0.0F; ///< resolution, mode 0
    float step = 0.0F;   ///< resolution, other modes
    bool hasLimits = false;
    float minimum = 0.0F; ///< in the value's member (u32 values: converted)
    float maximum = 0.0F;
    bool writable = false;       ///< setValue stores it (within the limits, if any)
    std::uint16_t parameter = 0; ///< a write sends 0x0301 with this parameter ID
    std::uint16_t command = 0;   ///< a write sends this command, param1 = low 16 bits
};

/// How a data-log column is pushed.
enum class ColumnFormat : std::uint8_t
{
    eFloat,    ///< "%f"
    eInt,      ///< "%d"
    eUnsigned, ///< "%u"
    eBit,      ///< one bit of a u32, "%u" as 0 or 1
};

/// One data-log column: its header text and where its value sits.
struct DataColumn
{
    const char* header = "";
    ColumnFormat format = ColumnFormat::eFloat;
    std::uint16_t offset = 0; ///< byte offset inside `block`
    std::uint8_t bit = 0;
    std::uint8_t block = 0;
};

/// Most blocks one record has (a card's information, data and third block).
inline constexpr std::size_t kMaxValueBlocks = 3;
/// Most bytes one record holds, all blocks together.
inline constexpr std::size_t kValueTableCapacity = 512;

/// Everything that tells one class's values from another's.
struct ValueTableLayout
{
    /// Block sizes in bytes, laid end to end in this order; 0: no such block.
    std::array<std::uint16_t, kMaxValueBlocks> blockBytes{};
    std::span<const ValueRow> values;
    std::span<const DataColumn> columns;

    /// Where block `block` starts in the record.
    constexpr std::size_t blockStart(std::size_t block) const
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < block && i < kMaxValueBlocks; ++i) {
            start += blockBytes[i];
        }
        return start;
    }
    /// All blocks together.
    constexpr std::size_t recordBytes() const { return blockStart(kMaxValueBlocks); }
};

/// An object that writes columns of its own to a data-log recording.
class IDataColumnSource
{
public:
    /// Pushes the column names, in order.  Thread-safe: yes.
    virtual void pushDataHeader(DataRecording& recording) = 0;
    /// Pushes one value per column, in the order of the header.
    /// Thread-safe: yes.
    virtual void pushDataRow(DataRecording& recording) = 0;

    IDataColumnSource(const IDataColumnSource&) = delete;
    IDataColumnSource& operator=(const IDataColumnSource&) = delete;

protected:
    IDataColumnSource() = default;
    ~IDataColumnSource() = default;
};

class ValueTable
{
public:
    /// The record starts zeroed.  `layout` must outlive the table (the
    /// layouts are constants).
    explicit ValueTable(const ValueTableLayout& layout) : layout_(layout) {}

    ValueTable(const ValueTable&) = delete;
    ValueTable& operator=(const ValueTable&) = delete;

    const ValueTableLayout& layout() const { return layout_; }

    /// The row of `type`, or null when the table does not list it.
    const ValueRow* find(StageValueType type) const;

    /// Answers a value the table lists with a reading; false for any other
    /// value (and for eZeroUnowned, which still writes 0.0, and for a record
    /// request with a null pointer).
    bool getValue(StageValueType type, Variant in, Variant& out) const;
    /// Answers the row's resolution; false without one.
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) const;
    /// Answers the row's limits; false without them.
    bool getMaxValue(StageValueType type, Variant& out) const;
    bool getMinValue(StageValueType type, Variant& out) const;

    /// Stores a write into the record when the row is writable and the value
    /// lies within its limits (a NaN does not), then sends what the row names
    /// (nothing without a controller): 0x0301 with the parameter, or the
    /// command with the value's low 16 bits as param1.  The store and the
    /// send happen under the table's lock, so two writers' commands leave in
    /// the order of their stores.  Answers whether the value was stored.
    bool setValue(StageValueType type, Variant value, IController* controller);

    /// Copies `payload` over the start of block `block`, at most the block's
    /// size (and at most `cap` bytes); a shorter payload leaves the rest as it
    /// was.  Answers the bytes copied.
    std::size_t fill(std::size_t block, std::span<const std::uint8_t> payload,
                     std::size_t cap = std::numeric_limits<std::size_t>::max());
    /// Writes one float into block `block` at `offset` (ignored outside it).
    void writeFloat(std::size_t block, std::size_t offset, float value);
    /// Reads one u32 of block `block` (0 outside it).
    std::uint32_t readU32(std::size_t block, std::size_t offset) const;
    /// Copies `bytes` bytes of block `block` from `offset` into `buffer`;
    /// false (nothing copied) when they do not lie inside the block.
    bool copyOut(std::size_t block, std::size_t offset, void* buffer, std::size_t bytes) const;
    /// Runs `change(bytes of block `block`)` under the table's lock (an empty
    /// span for a block the layout lacks) and answers what it answers: a
    /// write that stores words and queues their command as one step, so two
    /// writers' commands leave in the order of their stores.  `change` may
    /// queue commands (sendCommand only queues) but must call nothing that
    /// can come back to this table.
    template <class Change> decltype(auto) update(std::size_t block, Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<Change>(change)(blockBytes(block));
    }
    /// Copies the whole record (all blocks end to end) into `buffer`:
    /// min(`length`, record size) bytes; answers the bytes copied (0 for a
    /// null buffer).
    std::uint32_t copyRecord(void* buffer, std::uint32_t length) const;

    /// The data-log columns' names, then (per row) their values.
    void pushHeader(DataRecording& recording) const;
    void pushRow(DataRecording& recording) const;

private:
    std::span<std::uint8_t> blockBytes(std::size_t block);
    std::span<const std::uint8_t> blockBytes(std::size_t block) const;
    bool answer(const ValueRow& row, Variant in, Variant& out) const;

    const ValueTableLayout& layout_;
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kValueTableCapacity> record_{}; ///< under mutex_
};

/// A text field of a record as a terminated string: at most `width` bytes
/// from `offset`, ending at the first zero byte.  A field that fills its
/// whole width (no terminator) is cut at the width, never read past it.
std::string fieldText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t width);

} // namespace QuorixSDK
