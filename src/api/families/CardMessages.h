// The option-card messages (49 to 57): what a slot holds, where a kind of
// card sits, and the identity of a card and of the devices behind it.
//
// Each message is one typed function on a controller; the dispatcher's rows
// call them after their guard (library initialised, a controller under the
// handle), and the flat interface calls the same functions on a leased
// controller.  Slots are numbered 1 to 4; any other slot names no card.
//
// The texts come from the card's record (OptionCardRecord of the public
// header: the card's blocks end to end), read whole into a record of fixed
// size, so no offset of the device table can reach past what was read.
// Text copies take at most the field's width and at most size - 1 bytes, and
// the byte after them is always a terminator: a field that fills its width
// (an unterminated 20-byte firmware version, say) is cut, never read on.
//
// Thread safety: any application thread; the functions keep no state and
// rely on the card's own lock for its record.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK {

class IController;

/// A text field of a card's identity (and of a device behind it; devices
/// have no firmware field).
enum class CardTextField : std::uint8_t
{
    eName,            ///< 25 bytes
    eSerial,          ///< 17 bytes
    eHardwareVersion, ///< 6 bytes
    eFirmwareVersion, ///< 20 bytes, the card itself only
};

/// The OptionBoardType a card code stands for; eOptionBoardTypeNone for a
/// code the table does not list.
OptionBoardType optionBoardTypeOf(std::uint16_t cardCode);

/// Message 49: the kind of card in `slot`.
OptionBoardType cardBoardType(IController& controller, std::uint32_t slot);
/// Message 50: the highest slot holding a card of `kind`, 0 when none.
std::uint32_t cardBoardSlot(IController& controller, OptionBoardType kind);

/// The slot card's record, zeroed first; false (record zero) without a card.
bool readCardRecord(IController& controller, std::uint32_t slot, OptionCardRecord& record);

/// Messages 51 to 53 (and the firmware version): zeroes `size` bytes of
/// `buffer`, then copies the field of the slot card (see above).  False
/// without a card, with a null buffer or a size of 0.
bool cardText(IController& controller, std::uint32_t slot, CardTextField field, char* buffer,
              std::uint32_t size);

/// Message 54: the number of devices behind the slot card (0 without one).
std::uint32_t cardDeviceCount(IController& controller, std::uint32_t slot);

/// Messages 55 to 57: zeroes `size` bytes of `buffer`, then copies the field
/// of device 1 or 2 behind the slot card.  False without a card, for a
/// device the card does not have, a null buffer or a size of 0.  A tensile
/// card copies its device only in information layout 1 or 2 and still
/// answers true.
bool cardDeviceText(IController& controller, std::uint32_t slot, std::uint32_t device,
                    CardTextField field, char* buffer, std::uint32_t size);

} // namespace QuorixSDK
