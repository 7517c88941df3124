/*
 * Keeps one object's reply bytes in a fixed 512-byte record that a ValueTableLayout splits into up
 * to three blocks laid end to end, and answers, stores and logs values through the layout's rows
 * and columns. Public calls find a ValueRow by type and reach the bytes through blockBytes, which
 * bounds the block against the record and gives an empty span when it does not fit. Each access to
 * record_ takes mutex_, which is not recursive, so no locking helper is called while the lock is
 * already held. pushRow copies the whole record once under the lock and decodes its columns from
 * that copy.
 */
#include "controller/ValueTable.h"

#include "comms/Command.h"
#include "comms/Payload.h"
#include "controller/IController.h"

#include <cmath>
#include <cstring>

namespace QuorixSDK {

std::span<std::uint8_t> ValueTable::blockBytes(std::size_t block)
{
    // A block index past the layout's three slots gives an empty span, so reads through it fall
    // back to their value_or defaults and writes store nothing.
    if (block >= kMaxValueBlocks) {
        return {};
    }
    const std::size_t start = layout_.blockStart(block);
    const std::size_t size = layout_.blockBytes[block];
    // A block whose range fieldFits rejects inside the record also gives an empty span instead of
    // a view past the array.
    if (!fieldFits(record_.size(), start, size)) {
        return {};
    }
    return std::span<std::uint8_t>(record_).subspan(start, size);
}

std::span<const std::uint8_t> ValueTable::blockBytes(std::size_t block) const
{
    // The const overload reuses the non-const one; the cast only reaches it, and the result goes
    // back as a const span, so nothing is written through it.
    return const_cast<ValueTable*>(this)->blockBytes(block); // NOLINT: same bytes, read only
}

// Linear scan in layout order; the first row with a matching type wins, so a later row repeating a
// type is never answered.
const ValueRow* ValueTable::find(StageValueType type) const
{
    for (const ValueRow& row : layout_.values) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

// Record readings return before the lock is taken because copyOut takes mutex_ itself; locking
// first would deadlock on the non-recursive mutex.
bool ValueTable::answer(const ValueRow& row, Variant in, Variant& out) const
{
    switch (row.reading) {
    case ValueReading::eNone:
        return false;
    case ValueReading::eZeroUnowned:
        // Writes 0.0 yet reports the value as unanswered.
        out.vFloat32 = 0.0F;
        return false;
    case ValueReading::eRecord:
    case ValueReading::eRecordAnswered:
        // With no target buffer, eRecord answers false, while eRecordAnswered answers true and
        // reports false in vBoolean.
        if (in.vPtr == nullptr) {
            if (row.reading == ValueReading::eRecord) {
                return false;
            }
            out.vBoolean = false;
            return true;
        }
        if (!copyOut(row.block, row.offset, in.vPtr, row.bytes)) {
            return false;
        }
        out.vBoolean = true;
        return true;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto bytes = blockBytes(row.block);
    // The word is read once for the three u32 readings; an offset outside the block reads as 0.
    const std::uint32_t word = QuorixSDK::readU32(bytes, row.offset).value_or(0);
    switch (row.reading) {
    case ValueReading::eFloat:
        out.vFloat32 = readF32(bytes, row.offset).value_or(0.0F);
        return true;
    case ValueReading::eUint32:
        out.vUint32 = word;
        return true;
    case ValueReading::eFlagNonZero:
        out.vBoolean = word != 0;
        return true;
    case ValueReading::eFlagEqualsOne:
        // Unlike eFlagNonZero, a word of 2 reads false here.
        out.vBoolean = word == 1;
        return true;
    default:
        return false;
    }
}

bool ValueTable::getValue(StageValueType type, Variant in, Variant& out) const
{
    const ValueRow* row = find(type);
    return row != nullptr && answer(*row, in, out);
}

bool ValueTable::getResolution(StageValueType type, Variant& out, std::uint32_t mode) const
{
    const ValueRow* row = find(type);
    if (row == nullptr || !row->hasResolution) {
        return false;
    }
    // Mode 0 answers places and every other mode answers step, so a row with places 2.0 and step
    // 0.01 gives 2.0 for mode 0 and 0.01 for mode 1.
    out.vFloat32 = mode == 0 ? row->places : row->step;
    return true;
}

namespace {

// Limits are kept as floats; a u32 row gets them truncated into vUint32, so a maximum of 100.0 is
// answered as 100.
void putLimit(const ValueRow& row, float limit, Variant& out)
{
    if (row.reading == ValueReading::eUint32) {
        out.vUint32 = static_cast<std::uint32_t>(limit);
    } else {
        out.vFloat32 = limit;
    }
}

} // namespace

bool ValueTable::getMaxValue(StageValueType type, Variant& out) const
{
    const ValueRow* row = find(type);
    if (row == nullptr || !row->hasLimits) {
        return false;
    }
    putLimit(*row, row->maximum, out);
    return true;
}

bool ValueTable::getMinValue(StageValueType type, Variant& out) const
{
    const ValueRow* row = find(type);
    if (row == nullptr || !row->hasLimits) {
        return false;
    }
    putLimit(*row, row->minimum, out);
    return true;
}

bool ValueTable::setValue(StageValueType type, Variant value, IController* controller)
{
    const ValueRow* row = find(type);
    if (row == nullptr || !row->writable) {
        return false;
    }
    const bool isFloat = row->reading == ValueReading::eFloat;
    if (row->hasLimits) {
        // The value is read from the Variant member that matches the row's reading, then widened
        // to double so both kinds compare against the float limits the same way.
        const double number = isFloat ? double{value.vFloat32} : static_cast<double>(value.vUint32);
        // Written as one test that a NaN fails.
        if (!(number >= double{row->minimum} && number <= double{row->maximum})) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // When the write helper reports no store, for example because the block is empty, nothing is
    // sent.
    const bool stored = isFloat ? writeF32(blockBytes(row->block), row->offset, value.vFloat32)
                                : writeU32(blockBytes(row->block), row->offset, value.vUint32);
    if (!stored) {
        return false;
    }
    // With no controller, the value is kept only in the record and the write still counts as
    // stored.
    if (controller == nullptr) {
        return true;
    }
    // The parameter takes precedence: a row that names both sends only the 0x0301 block, and a row
    // that names neither only stores the value.
    if (row->parameter != 0) {
        MultiCommand block;
        if (isFloat) {
            block.addFloat(row->parameter, value.vFloat32);
        } else {
            block.addBits(row->parameter, value.vUint32);
        }
        const auto bytes = block.toBytes();
        controller->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0,
                                0, bytes.data(), true);
    } else if (row->command != 0) {
        controller->sendCommand(
            row->command, 0, static_cast<std::uint16_t>(value.vUint32 & 0xFFFFU), 0, nullptr, true);
    }
    return true;
}

std::size_t ValueTable::fill(std::size_t block, std::span<const std::uint8_t> payload,
                             std::size_t cap)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::span<std::uint8_t> target = blockBytes(block);
    // cap can only shrink the target, never grow it past the block.
    if (cap < target.size()) {
        target = target.first(cap);
    }
    return copyPrefix(target, payload);
}

void ValueTable::writeFloat(std::size_t block, std::size_t offset, float value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeF32(blockBytes(block), offset, value);
}

std::uint32_t ValueTable::readU32(std::size_t block, std::size_t offset) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return QuorixSDK::readU32(blockBytes(block), offset).value_or(0);
}

bool ValueTable::copyOut(std::size_t block, std::size_t offset, void* buffer,
                         std::size_t bytes) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto source = blockBytes(block);
    // The range is checked against the block rather than the record, so a copy never runs into the
    // next block.
    if (buffer == nullptr || !fieldFits(source.size(), offset, bytes)) {
        return false;
    }
    std::memcpy(buffer, source.data() + offset, bytes);
    return true;
}

std::uint32_t ValueTable::copyRecord(void* buffer, std::uint32_t length) const
{
    if (buffer == nullptr) {
        return 0;
    }
    // The layout's total is clamped to the array, so a layout whose blocks add up to more than 512
    // bytes still copies only from record_.
    const std::size_t total = std::min(layout_.recordBytes(), record_.size());
    const std::size_t bytes = std::min<std::size_t>(length, total);
    // Only the copy is locked; both sizes come from the constant layout and the fixed array.
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(buffer, record_.data(), bytes);
    return static_cast<std::uint32_t>(bytes);
}

void ValueTable::pushHeader(DataRecording& recording) const
{
    // Headers follow layout_.columns, the same order in which pushRow pushes values.
    for (const DataColumn& column : layout_.columns) {
        recording.pushValue("%s", column.header);
    }
}

void ValueTable::pushRow(DataRecording& recording) const
{
    // One copy under the lock: a row never mixes two replies.
    std::array<std::uint8_t, kValueTableCapacity> record{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record = record_;
    }
    for (const DataColumn& column : layout_.columns) {
        // A column naming a block beyond the three slots gets start at the record's end and size
        // 0, so its span is empty and it logs 0.
        const std::size_t start =
            column.block < kMaxValueBlocks ? layout_.blockStart(column.block) : record.size();
        const std::size_t size =
            column.block < kMaxValueBlocks ? layout_.blockBytes[column.block] : 0;
        const std::span<const std::uint8_t> bytes =
            fieldFits(record.size(), start, size)
                ? std::span<const std::uint8_t>(record).subspan(start, size)
                : std::span<const std::uint8_t>{};
        switch (column.format) {
        case ColumnFormat::eFloat:
            recording.pushValue(readF32(bytes, column.offset).value_or(0.0F));
            break;
        case ColumnFormat::eInt:
            // Read as signed, so 0xFFFFFFFF logs as -1.
            recording.pushValue(static_cast<int>(readI32(bytes, column.offset).value_or(0)));
            break;
        case ColumnFormat::eUnsigned:
            recording.pushValue(
                static_cast<unsigned>(QuorixSDK::readU32(bytes, column.offset).value_or(0)));
            break;
        case ColumnFormat::eBit:
            // The word is shifted by column.bit and masked; with bit 8, the word 0x00000100 logs
            // 1.
            recording.pushValue(static_cast<unsigned>(
                (QuorixSDK::readU32(bytes, column.offset).value_or(0) >> column.bit) & 1U));
            break;
        }
    }
}

// Bytes 'A','B',0,'C' with width 4 give "AB"; bytes 'A','B','C','D' with width 3 give "ABC".
std::string fieldText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t width)
{
    const std::span<const std::uint8_t> field = bytesFrom(record, offset);
    const std::size_t limit = std::min(width, field.size());
    std::size_t length = 0;
    while (length < limit && field[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(field.data()), length);
}

} // namespace QuorixSDK
