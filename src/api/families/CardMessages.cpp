#include "api/families/CardMessages.h"

#include "controller/ICard.h"
#include "controller/IController.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace QuorixSDK {

namespace {

struct TextField
{
    std::uint16_t offset; ///< from the start of an identity (card or device)
    std::uint16_t width;
};

/// Name, serial number, hardware version, firmware version.
constexpr TextField kIdentityFields[] = {{4, 25}, {29, 17}, {46, 6}, {52, 20}};
/// Devices' identities start 4 bytes before their name.
constexpr std::uint16_t kDevice1 = 112;

/// The devices behind a kind of card: how many, where device 2's identity
/// starts, and whether device 1 needs information layout 1 or 2.
struct CardDevices // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    std::uint16_t firstCode;
    std::uint16_t lastCode;
    std::uint8_t count;
    std::uint16_t device2; ///< start of device 2's identity (0: none)
    bool needsLayout;
};

// Codes not listed have no devices.
constexpr CardDevices kCardDevices[] = {
    {10500, 10502, 1, 0, false},   // motor
    {10503, 10503, 1, 0, true},    // tensile
    {10504, 10504, 2, 192, false}, // vacuum: device 2 in the third block
    {10505, 10505, 2, 184, false}, // dual thermocouple
    {10507, 10507, 1, 0, false},   // calorimetry
    {10509, 10513, 1, 0, false},   // motor, RS-232, shear cell
    {10517, 10517, 2, 192, false}, {10519, 10520, 2, 192, false}, {10522, 10522, 1, 0, false},
    {10530, 10530, 1, 0, true},    {10531, 10531, 1, 0, false},   {10532, 10532, 2, 184, false},
    {10533, 10541, 1, 0, false}, // shear cell, RS-232, motor
};

// Every device field lies inside the record.
constexpr bool fieldsFit()
{
    for (const CardDevices& devices : kCardDevices) {
        for (const TextField& field : kIdentityFields) {
            const std::size_t end = std::size_t{field.offset} + field.width;
            if (kDevice1 + end > QUORIX_OPTION_CARD_RECORD_SIZE ||
                devices.device2 + end > QUORIX_OPTION_CARD_RECORD_SIZE) {
                return false;
            }
        }
    }
    return true;
}
static_assert(fieldsFit());

const CardDevices* devicesOf(std::uint16_t code)
{
    for (const CardDevices& devices : kCardDevices) {
        if (code >= devices.firstCode && code <= devices.lastCode) {
            return &devices;
        }
    }
    return nullptr;
}

std::uint16_t slotCode(IController& controller, std::uint32_t slot)
{
    return controller.getCardType(slot);
}

/// Copies min(width, size - 1) bytes of the record from `start`; the buffer
/// was zeroed over `size`, so the byte after them terminates the text.
void copyText(const OptionCardRecord& record, std::size_t start, std::size_t width, char* buffer,
              std::uint32_t size)
{
    const std::size_t bytes = std::min<std::size_t>(width, size - 1U);
    if (start + bytes > sizeof record) {
        return;
    }
    std::memcpy(buffer, reinterpret_cast<const std::uint8_t*>(&record) + start, bytes);
}

bool clearBuffer(char* buffer, std::uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        return false;
    }
    std::memset(buffer, 0, size);
    return true;
}

} // namespace

OptionBoardType optionBoardTypeOf(std::uint16_t cardCode)
{
#define QX_BOARD_TYPE_ROW(code, typeName)                                                          \
    if (cardCode == (code))                                                                        \
        return eOptionBoardType##typeName;
    QUORIX_OPTION_BOARD_CARD_CODES(QX_BOARD_TYPE_ROW)
#undef QX_BOARD_TYPE_ROW
    return eOptionBoardTypeNone;
}

OptionBoardType cardBoardType(IController& controller, std::uint32_t slot)
{
    return optionBoardTypeOf(slotCode(controller, slot));
}

std::uint32_t cardBoardSlot(IController& controller, OptionBoardType kind)
{
    return controller.getCardSlot(kind);
}

bool readCardRecord(IController& controller, std::uint32_t slot, OptionCardRecord& record)
{
    std::memset(&record, 0, sizeof record);
    ICard* card = controller.getCard(slot);
    if (card == nullptr) {
        return false;
    }
    card->getInfo(&record, sizeof record);
    return true;
}

bool cardText(IController& controller, std::uint32_t slot, CardTextField field, char* buffer,
              std::uint32_t size)
{
    if (!clearBuffer(buffer, size)) {
        return false;
    }
    OptionCardRecord record;
    if (!readCardRecord(controller, slot, record)) {
        return false;
    }
    const TextField& text = kIdentityFields[static_cast<std::size_t>(field)];
    copyText(record, text.offset, text.width, buffer, size);
    return true;
}

std::uint32_t cardDeviceCount(IController& controller, std::uint32_t slot)
{
    if (controller.getCard(slot) == nullptr) {
        return 0;
    }
    const CardDevices* devices = devicesOf(slotCode(controller, slot));
    return devices != nullptr ? devices->count : 0;
}

bool cardDeviceText(IController& controller, std::uint32_t slot, std::uint32_t device,
                    CardTextField field, char* buffer, std::uint32_t size)
{
    if (!clearBuffer(buffer, size) || field == CardTextField::eFirmwareVersion) {
        return false;
    }
    ICard* card = controller.getCard(slot);
    const CardDevices* devices = devicesOf(slotCode(controller, slot));
    if (card == nullptr || devices == nullptr || device < 1 || device > devices->count) {
        return false;
    }
    OptionCardRecord record;
    if (!readCardRecord(controller, slot, record)) {
        return false;
    }
    if (devices->needsLayout) {
        const std::uint32_t layout = card->getVersion();
        if (layout != 1 && layout != 2) {
            return true; // nothing to copy, still answered
        }
    }
    const std::size_t start = device == 1 ? kDevice1 : devices->device2;
    const TextField& text = kIdentityFields[static_cast<std::size_t>(field)];
    copyText(record, start + text.offset, text.width, buffer, size);
    return true;
}

} // namespace QuorixSDK
