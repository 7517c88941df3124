/*
 * Keeps an option card's reply blocks as byte buffers, one per slot-information request in its
 * layout. The constructor zero-fills them and writes the card code, name, serial, version,
 * firmware and per-device details into the information block. Later, applyConfigPatches overwrites
 * chosen bytes from the configuration. handle returns a copy of the matching block for its own
 * slot, and passes every other command to handleCommand. Subclasses keep data words current
 * through putWord and putFloat.
 */
#include "OptionCardModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace QuorixSDK::sim {

namespace {

// Field widths include the terminating zero byte.
constexpr size_t kDeviceNameWidth = 25;
constexpr size_t kSerialWidth = 17;
constexpr size_t kVersionWidth = 6;
// Up to byte 63: several kinds keep words of their own from byte 64 on.
constexpr size_t kFirmwareWidth = 12;

// Zero-fills the whole field, then copies at most width minus one bytes. For example, "2.1" in a
// 6-byte field copies 3 bytes and leaves 3 zeros; a longer text is cut short.
void putText(std::span<uint8_t> block, size_t offset, size_t width, const std::string& text)
{
    if (!fieldFits(block.size(), offset, width)) {
        return; // the block has no room for this field
    }
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(offset), width, uint8_t{0});
    // One byte stays zero: every text field is terminated.
    std::memcpy(block.data() + offset, text.data(), std::min(width - 1, text.size()));
}

} // namespace

OptionCardModel::OptionCardModel(ModelHost& host, uint16_t code, uint16_t slot,
                                 const Layout& layout)
    : host_(host), code_(code), slot_(slot), kind_(layout.kind)
{
    // requests_ and blocks_ share their index, so the position of a request also names the block
    // that answers it.
    for (const CardBlock& block : layout.blocks) {
        requests_.push_back(block.request);
        blocks_.emplace_back(block.size, uint8_t{0});
    }
    // Serials count slots from 1. Code 10506 in slot 2 gives "QXC10506-3"; snprintf cuts anything
    // past 16 characters.
    const unsigned number = slot_ + 1u;
    char serial[kSerialWidth];
    std::snprintf(serial, sizeof serial, "QXC%05u-%u", static_cast<unsigned>(code_), number);
    writeU32(mutableBlock(kInfoBlock), card_info::kCode, code_);
    putText(mutableBlock(kInfoBlock), card_info::kName, kDeviceNameWidth, layout.name);
    putText(mutableBlock(kInfoBlock), card_info::kSerial, kSerialWidth, serial);
    putText(mutableBlock(kInfoBlock), card_info::kVersion, kVersionWidth, "2.1");
    putText(mutableBlock(kInfoBlock), card_info::kFirmware, kFirmwareWidth, "V1.07");
    // Device 1 goes at the fixed device offset, and every later device at layout.secondDevice. An
    // offset of 0 means the layout has no place for that device, and it is skipped.
    for (unsigned device = 1; device <= layout.devices; ++device) {
        const size_t offset = device == 1 ? card_info::kDevice1 : layout.secondDevice;
        if (offset == 0) {
            continue;
        }
        char name[kDeviceNameWidth];
        std::snprintf(name, sizeof name, "%s sensor %u", layout.kind, device);
        char deviceSerial[kSerialWidth];
        // The device number follows the slot number, so device 1 of code 10506 in slot 2 gives
        // "QXD10506-31".
        std::snprintf(deviceSerial, sizeof deviceSerial, "QXD%05u-%u%u",
                      static_cast<unsigned>(code_), number, device);
        putDetails(offset, name, deviceSerial, "1.0");
    }
}

void OptionCardModel::putDetails(size_t offset, const std::string& name, const std::string& serial,
                                 const std::string& version)
{
    putRecordText(offset, kDeviceNameWidth, name);
    putRecordText(offset + card_info::kDeviceSerial, kSerialWidth, serial);
    putRecordText(offset + card_info::kDeviceVersion, kVersionWidth, version);
}

// With blocks of 112 and 148 bytes, offset 120 lands at byte 8 of the second block. An offset past
// every block writes nothing.
void OptionCardModel::putRecordText(size_t offset, size_t width, const std::string& text)
{
    // The card's record is its blocks end to end: an offset past the
    // information block lies in the data block, and so on.
    for (std::vector<uint8_t>& block : blocks_) {
        if (offset < block.size()) {
            putText(block, offset, width, text);
            return;
        }
        offset -= block.size();
    }
}

// Patches are applied in configuration order, so a later patch over the same bytes wins. A patch
// naming another slot or a missing block is skipped silently. One that does not fit its block is
// noted and not applied.
void OptionCardModel::applyConfigPatches()
{
    for (const SimCardPatch& patch : host_.config().cardPatches) {
        if (patch.slot != slot_ || patch.block >= blocks_.size()) {
            continue;
        }
        std::vector<uint8_t>& block = blocks_[patch.block];
        if (fieldFits(block.size(), patch.offset, patch.bytes.size())) {
            std::copy(patch.bytes.begin(), patch.bytes.end(), block.begin() + patch.offset);
        } else {
            char text[96];
            std::snprintf(text, sizeof text,
                          "card patch at %u (%zu bytes) lies outside block %u of slot %u",
                          static_cast<unsigned>(patch.offset), patch.bytes.size(),
                          static_cast<unsigned>(patch.block), static_cast<unsigned>(slot_));
            host_.note(text);
        }
    }
}

std::optional<std::vector<Command>> OptionCardModel::handle(const Command& request)
{
    const auto it = std::find(requests_.begin(), requests_.end(), request.command);
    if (it == requests_.end()) {
        // A command that is not one of this card's slot requests may still be answered by the
        // subclass.
        return handleCommand(request);
    }
    if (request.param1 != slot_) {
        // Returning nullopt lets the card in the named slot answer instead.
        return std::nullopt; // a request for another slot
    }
    // The count is taken before the mute check, so requests to a muted card are still counted.
    ++slotRequests_;
    const auto& muted = host_.config().mutedCardSlots;
    if (slot_ < muted.size() && muted[slot_]) {
        char text[80];
        std::snprintf(text, sizeof text, "0x%04X: the card in slot %u is muted",
                      static_cast<unsigned>(request.command), static_cast<unsigned>(slot_));
        host_.note(text);
        // An empty vector marks the request as handled with no reply, unlike nullopt.
        return std::vector<Command>{};
    }
    // Runs before the block is copied, so anything the hook updates already shows in this reply.
    beforeSlotReply();
    const auto index = static_cast<size_t>(it - requests_.begin());
    Command reply = Command::make(request.command, slot_, 0);
    reply.setPayload(blocks_[index]);
    return std::vector<Command>{reply};
}

std::span<const uint8_t> OptionCardModel::block(size_t index) const
{
    // An unknown index gives an empty span, not an error.
    if (index >= blocks_.size()) {
        return {};
    }
    return blocks_[index];
}

std::span<uint8_t> OptionCardModel::mutableBlock(size_t index)
{
    if (index >= blocks_.size()) {
        return {};
    }
    return blocks_[index];
}

void OptionCardModel::putWord(size_t block, size_t offset, uint32_t value)
{
    writeU32(mutableBlock(block), offset, value);
}

void OptionCardModel::putFloat(size_t block, size_t offset, float value)
{
    writeF32(mutableBlock(block), offset, value);
}

uint32_t OptionCardModel::word(size_t block, size_t offset) const
{
    // A failed read yields 0.
    return readU32(this->block(block), offset).value_or(0);
}

} // namespace QuorixSDK::sim
