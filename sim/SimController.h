// SimController: the device-side model of a controller box.
//
// Pure: no I/O, no threads, no clock.  It takes one request record at a time
// and answers the reply records the box would send, with the payload layouts
// the library's parsers read.  Simulated time is injected with advanceTo(),
// which moves the thermal model of heater program 1 on.
//
//     SimController box(SimConfig::forKind(SimKind::Standard));
//     auto replies = box.handle(Command::make(eCMDC5X_GETCARDSLOTS));
//     // replies[0]: code 0x04C1, 8 payload bytes, the four slot codes
//
// What it answers:
//  - the identification requests of every kind (controller information in
//    three blocks, CRX170 information, card slots, stage connection and
//    configuration, cable limit, configuration query), the slot-information
//    queries of the cards fitted, and the details requests of the bus
//    devices present;
//  - the status request 0x0300 with the status layout of the stage group
//    (groups 0, 1, 2, 4, 5, 9, 13; other groups get an empty payload and a
//    note); the imaging station answers it with its status 0x0650;
//  - parameter writes 0x0301 (heater ramp rate 0x0382, limit 0x0383, start
//    0x0380, pump speed 0x0388, humidity start 0x03C8, desiccant 0x03D7,
//    humidity set point 0x039A; other IDs are stored), the stop 0x0303 and
//    the disconnect 0x0317 with an empty acknowledgement;
//  - anything else with an empty reply of the same code and arguments,
//    noted in unmodelled().
//
// A request for a bus device that is not present is answered with an empty
// reply of code kNoDeviceReplyCode (outside every code family), so the
// library's transmit thread gets its answer and no device object is made;
// SimConfig can choose silence instead.
//
// Thread safety: none.  SimDevice serialises access for the front ends.
#pragma once

#include "SimConfig.h"
#include "ThermalModel.h"
#include "comms/Command.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

/// Code of the reply to a request for a bus device that is not present.
inline constexpr uint16_t kNoDeviceReplyCode = 0x0000;
/// Size of the connection information record.
inline constexpr size_t kConnectionInformationSize = 456;

/// ControllerStatus bits the model sets.
namespace status_bits {
inline constexpr uint64_t kControllerError = 1ull << 0;
inline constexpr uint64_t kHeater1RampSetPoint = 1ull << 1;
inline constexpr uint64_t kHeater1Started = 1ull << 2;
inline constexpr uint64_t kHumidityCtrlStarted = 1ull << 10;
inline constexpr uint64_t kLnpCoolingPumpOn = 1ull << 11;
inline constexpr uint64_t kLnpCoolingPumpAuto = 1ull << 12;
inline constexpr uint64_t kDesiccantConditioning = 1ull << 14;
inline constexpr uint64_t kMotorsStopped = (1ull << 43) | (1ull << 46) | (1ull << 49);
} // namespace status_bits

/// Parameter IDs of 0x0301 the model acts on.
namespace parameter_ids {
inline constexpr uint16_t kStartHeating = 0x0380;
inline constexpr uint16_t kHeater1Rate = 0x0382;
inline constexpr uint16_t kHeater1Limit = 0x0383;
inline constexpr uint16_t kLnpSpeed = 0x0388;
inline constexpr uint16_t kHumiditySetPoint = 0x039A;
inline constexpr uint16_t kHumidityStart = 0x03C8;
inline constexpr uint16_t kDesiccantConditioning = 0x03D7;
inline constexpr uint16_t kWaterPumpRun = 0x0880;
} // namespace parameter_ids

/// A request the model has no behaviour for (answered with an empty reply).
struct UnmodelledRequest
{
    uint16_t code;
    uint16_t param1;
    uint16_t param2;
    uint16_t length;
    double time; ///< simulated seconds
};

class SimController
{
public:
    explicit SimController(SimConfig config);

    /// Answers one request: normally one reply; none when the model is set
    /// to be silent for it (an absent device with silence chosen).
    std::vector<Command> handle(const Command& request);

    /// Moves simulated time to `seconds` (earlier times are ignored).
    void advanceTo(double seconds);
    /// Moves simulated time on by `seconds`.
    void advance(double seconds) { advanceTo(now_ + seconds); }
    double now() const { return now_; }

    /// Replaces the payload of every later reply with this code (the header
    /// stays the model's).  For layouts the model does not fill, such as card
    /// information blocks.  clearReplyPayload() drops the override.
    void setReplyPayload(uint16_t code, std::vector<uint8_t> payload);
    void clearReplyPayload(uint16_t code);

    /// Sets the controller's error flag (program record byte 23 bit 0 and
    /// status bit 0).
    void setControllerError(bool error) { controllerError_ = error; }

    const SimConfig& config() const { return config_; }
    SimConfig& mutableConfig() { return config_; }
    ThermalModel& thermal() { return thermal_; }
    const ThermalModel& thermal() const { return thermal_; }

    /// The connection information record as the three replies carry it.
    std::array<uint8_t, kConnectionInformationSize> connectionInformation() const;
    /// The status reply payload as it would be sent now (empty for a group
    /// without a modelled layout).
    std::vector<uint8_t> statusPayload() const;
    /// The program record of program 1 as it would be reported now.
    std::array<uint8_t, 40> programRecord() const;
    /// The ControllerStatus word of program 1 as it would be reported now.
    uint64_t statusWord() const;

    /// Last value written to a parameter ID (0x0301 and 0x0340), as raw bits.
    std::optional<uint32_t> parameter(uint16_t id) const;
    /// How many 0x0317 disconnects the box has seen.
    unsigned disconnects() const { return disconnects_; }
    /// Requests answered without a behaviour of their own, oldest first (the
    /// last 4096).
    const std::vector<UnmodelledRequest>& unmodelled() const { return unmodelled_; }
    /// Every request answered so, since the model was made.
    uint64_t unmodelledCount() const { return unmodelledCount_; }
    /// Notes of the model (unmodelled layouts, ignored requests), oldest
    /// first (the last 4096).
    const std::vector<std::string>& notes() const { return notes_; }
    /// Every note made, since the model was made.
    uint64_t noteCount() const { return noteCount_; }

private:
    using Handler = std::vector<Command> (SimController::*)(const Command&);
    struct HandlerEntry
    {
        uint16_t code;
        Handler handler;
    };
    static const std::vector<HandlerEntry>& handlers();

    std::vector<Command> onStatus(const Command& request);
    std::vector<Command> onSetParameters(const Command& request);
    std::vector<Command> onWaterPumpParameters(const Command& request);
    std::vector<Command> onStop(const Command& request);
    std::vector<Command> onDisconnect(const Command& request);
    std::vector<Command> onAcknowledge(const Command& request);
    std::vector<Command> onCardSlots(const Command& request);
    std::vector<Command> onControllerInfo(const Command& request);
    std::vector<Command> onControllerInfo2(const Command& request);
    std::vector<Command> onControllerInfo3(const Command& request);
    std::vector<Command> onStageConnection(const Command& request);
    std::vector<Command> onStageConfig(const Command& request);
    std::vector<Command> onCableLimit(const Command& request);
    std::vector<Command> onLnpDetails(const Command& request);
    std::vector<Command> onKeypodDetails(const Command& request);
    std::vector<Command> onHumidityData(const Command& request);
    std::vector<Command> onHumidityValues(const Command& request);
    std::vector<Command> onWaterPumpDetails(const Command& request);
    std::vector<Command> onImagingDetails(const Command& request);
    std::vector<Command> onSlotInformation(const Command& request);
    std::vector<Command> unmodelled(const Command& request);
    std::vector<Command> absentDevice(const Command& request, const char* device);

    bool hasDevice(SimBusDevice device) const;
    void applyParameter(uint16_t id, uint32_t bits);
    void note(std::string text);
    Command reply(const Command& request, std::span<const uint8_t> payload) const;

    SimConfig config_;
    ThermalModel thermal_;
    double now_ = 0.0;
    bool controllerError_ = false;
    bool humidityRunning_ = false;
    bool desiccantRunning_ = false;
    float humiditySetPoint_ = 0.0f;
    unsigned disconnects_ = 0;
    std::map<uint16_t, uint32_t> parameters_;
    std::map<uint16_t, std::vector<uint8_t>> payloadOverrides_;
    std::vector<UnmodelledRequest> unmodelled_;
    uint64_t unmodelledCount_ = 0;
    std::vector<std::string> notes_;
    uint64_t noteCount_ = 0;
};

} // namespace QuorixSDK::sim
