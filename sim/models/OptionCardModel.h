// OptionCardModel: one option card in one slot of a simulated box — its
// blocks, and the slot-information requests that read them.
//
// A card answers each of its slot-information requests (param1 = its slot
// index 0 to 3) with one of its blocks: the first request with the
// information block, the second with the data block, a third (the 10519
// vacuum card) with its third block.  The reply carries the slot index in
// param1, as the library routes it by that.  Every card's information block
// starts with the details record the box keeps for it:
//
//     0   u32       card type code
//     4   char[25]  name
//     29  char[17]  serial number
//     46  char[6]   version
//     52  char[12]  firmware
//
// The card's record is its blocks end to end (information, data, third);
// the details of the devices behind the card lie in it at 116/141/158 (name,
// serial, version), the second device's at 196/221/238 or 188/213/230 — past
// a 112-byte information block, so in the data block from its byte 4 on.  A
// field the record has no room for is left out.  The kind-specific classes put their flags
// and settings into the blocks when they are made; SimConfig::cardPatches
// are laid over them last, so a test can give a card any contents.
//
// A slot listed in SimConfig::mutedCardSlots holds a card that never answers
// its slot information (each request is noted and left without a reply).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "SimModel.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

/// One block of a card and the request that reads it.
struct CardBlock
{
    uint16_t request;
    uint16_t size;
};

/// Offsets of the details record in a card's information block.
namespace card_info {
inline constexpr size_t kCode = 0;
inline constexpr size_t kName = 4;
inline constexpr size_t kSerial = 29;
inline constexpr size_t kVersion = 46;
inline constexpr size_t kFirmware = 52;
inline constexpr size_t kDevice1 = 116;
/// Offsets within a device's details: name, serial, version.
inline constexpr size_t kDeviceSerial = 25;
inline constexpr size_t kDeviceVersion = 42;
} // namespace card_info

/// Which block a CardPatch goes into.
inline constexpr uint8_t kInfoBlock = 0;
inline constexpr uint8_t kDataBlock = 1;
inline constexpr uint8_t kThirdBlock = 2;

class OptionCardModel : public SimModel
{
public:
    /// Slot-information requests of this card (param1 its slot): the block
    /// they read.  Requests of other cards and slots: std::nullopt.
    std::optional<std::vector<Command>> handle(const Command& request) override;

    uint16_t code() const { return code_; }
    /// Slot index, 0 to 3.
    uint16_t slot() const { return slot_; }
    /// "DTC", "VTO", ...: the kind's short name.
    const std::string& kind() const { return kind_; }
    size_t blockCount() const { return blocks_.size(); }
    /// Block `index` (kInfoBlock, kDataBlock, kThirdBlock); empty past the
    /// last.
    std::span<const uint8_t> block(size_t index) const;
    /// The 32-bit word at `offset` of block `block`; 0 outside it.
    uint32_t word(size_t block, size_t offset) const;
    /// Slot-information requests answered so far.
    unsigned slotRequests() const { return slotRequests_; }
    /// Lays SimConfig::cardPatches of this slot over the blocks (the model
    /// table calls it once the kind has filled them).
    void applyConfigPatches();

protected:
    struct Layout
    {
        const char* kind; ///< short name: "DTC"
        const char* name; ///< the card's name text
        std::span<const CardBlock> blocks;
        /// Offset of the second device's details; 0: the card has no second.
        size_t secondDevice;
        unsigned devices; ///< devices behind the card: 0, 1 or 2
    };

    OptionCardModel(ModelHost& host, uint16_t code, uint16_t slot, const Layout& layout);

    /// Called before a slot-information reply is built: a kind whose
    /// blocks depend on the box's configuration lays them out here.
    virtual void beforeSlotReply() {}
    /// Commands other than the slot-information requests; the video card's.
    virtual std::optional<std::vector<Command>> handleCommand(const Command& request)
    {
        (void)request;
        return std::nullopt;
    }

    std::span<uint8_t> mutableBlock(size_t index);
    void putWord(size_t block, size_t offset, uint32_t value);
    void putFloat(size_t block, size_t offset, float value);
    ModelHost& host() { return host_; }
    const ModelHost& host() const { return host_; }

private:
    void putDetails(size_t offset, const std::string& name, const std::string& serial,
                    const std::string& version);
    /// A text field at `offset` of the record (the blocks end to end); left
    /// out when it does not lie wholly inside one block.
    void putRecordText(size_t offset, size_t width, const std::string& text);

    ModelHost& host_;
    const uint16_t code_;
    const uint16_t slot_;
    std::string kind_;
    std::vector<uint16_t> requests_;
    std::vector<std::vector<uint8_t>> blocks_;
    unsigned slotRequests_ = 0;
};

} // namespace QuorixSDK::sim
