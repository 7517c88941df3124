// The instrument bus device messages: humidity control and desiccant
// conditioning (18, 19), the liquid nitrogen pump's mode and speed (27, 28),
// the humidity generator's cable identity (64 to 66) and the water cooling
// pump's start and stop (131, 132).
//
// Each finds its device by type on the controller and uses it only when the
// device answers to that type; a missing device refuses the message (false,
// nothing sent).  The identity fields are copied within their widths from
// the device's records, so a field without a terminator never runs on.
//
// Thread safety: any application thread; the functions keep no state and
// the devices queue their commands under their own locks.
#pragma once

#include <cstdint>

namespace QuorixSDK {

class IController;

/// Bus device texts of the humidity generator's cable (messages 64 to 66).
enum class CableTextField
{
    eName,    ///< 25 bytes
    eSerial,  ///< 17 bytes
    eVersion, ///< 6 bytes: the cable's hardware version
};

bool startHumidity(IController& controller, bool start);
bool startHumidityDesiccantConditioning(IController& controller, bool start);
bool lnpSetMode(IController& controller, bool automatic);
bool lnpSetSpeed(IController& controller, std::uint32_t speed);
/// Copies the field into `buffer` (`size` bytes, cleared by the caller);
/// false without a humidity generator of the library's class.
bool hg55CableText(IController& controller, CableTextField field, char* buffer, std::uint32_t size);
/// Starts or stops the water cooling pump; false (nothing called) without
/// one.
bool runWaterPump(IController& controller, bool start);

/// The handlers of messages 18, 19, 27 and 28: the common guard of the
/// handlers (library initialised, a controller under `handle`, its stage),
/// then the function above.  False when the guard fails.
bool quorixStartHumidity(std::uint64_t handle, bool start);
bool quorixStartHumidityDesiccantConditioning(std::uint64_t handle, bool start);
bool quorixLnpSetMode(std::uint64_t handle, bool automatic);
bool quorixLnpSetSpeed(std::uint64_t handle, std::uint32_t speed);

} // namespace QuorixSDK
