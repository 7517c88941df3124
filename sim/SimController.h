// SimController: the device-side model of a controller box.
//
// Pure: no I/O, no threads, no clock.  It takes one request record at a time
// and answers the reply records the box would send, with the payload layouts
// the library's parsers read.  Simulated time is injected with advanceTo(),
// which moves the thermal model of heater program 1, the motor axes and the
// vacuum chamber on.
//
//     SimController box(SimConfig::forKind(SimKind::Standard));
//     auto replies = box.handle(Command::make(eCMDC5X_GETCARDSLOTS));
//     // replies[0]: code 0x04C1, 8 payload bytes, the four slot codes
//
// It is the wire-level dispatcher of the box: it answers what belongs to the
// controller itself and asks the models of sim/models/ (ModelTable) for the
// rest — the stage's model, then the model of the card in each slot.
//
// What it answers:
//  - itself: the identification requests of every kind (controller
//    information in three blocks, CRX170 information, card slots, stage
//    connection and configuration, cable limit, configuration query),
//    parameter writes 0x0301
//    (stored, then the block is offered to every model) and
//    the disconnect 0x0317 with an empty acknowledgement; the imaging
//    station answers the status request with its status 0x0650;
//  - through the stage's model (TemperatureStageModel): the status request
//    0x0300 with the status layout of the stage group (groups 0, 1, 2, 4,
//    5, 9, 13; the shear cell and correlative stages, 8 and 11, have models
//    of their own; other groups get an empty payload and a note), the stop
//    0x0303, and the program, pump and humidity parameters;
//  - through the card models (OptionCardModel): the slot-information
//    queries of the cards fitted (param1 = slot), the video card's
//    commands 0x030F to 0x0311, the tensile card's switches and values
//    (0x030A to 0x030D, 0x04F2 to 0x04F4) and the vacuum card's 0x0309;
//    the motor and vacuum cards act on the parameter blocks (moves, stops,
//    the vacuum control) and change the status reply: a moving axis clears
//    its motorStopped bit, the chamber's pressure is the vacuum stage's
//    reading (liveStatus, liveReadings);
//  - through the bus device models (BusDeviceModel, one per kind, asked
//    while the configuration lists the device): the devices' details
//    requests, the water cooling pump's 0x0340 and the imaging station's
//    0x0652; the humidity generator and the water cooling pump take their
//    parameters and fill their records of the status reply;
//  - anything else with an empty reply of the same code and arguments,
//    noted in unmodelled() (a slot query no card in that slot answers is
//    noted too).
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
#include "models/BusDeviceModel.h"
#include "models/OptionCardModel.h"
#include "models/SimModel.h"
#include "models/TemperatureStageModel.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

/// Code of the reply to a request for a bus device that is not present.
inline constexpr uint16_t kNoDeviceReplyCode = 0x0000;
/// Size of the connection information record.
inline constexpr size_t kConnectionInformationSize = 456;

/// A request the model has no behaviour for (answered with an empty reply).
struct UnmodelledRequest
{
    uint16_t code;
    uint16_t param1;
    uint16_t param2;
    uint16_t length;
    double time; ///< simulated seconds
};

class SimController : private ModelHost
{
public:
    /// Makes the models of the configured stage and cards (ModelTable);
    /// later changes of config().cardSlots or stageGroup do not remake them.
    explicit SimController(SimConfig config);
    ~SimController() override;
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    /// Answers one request: normally one reply; none when the model is set
    /// to be silent for it (an absent device with silence chosen).
    std::vector<Command> handle(const Command& request);

    /// Moves simulated time to `seconds` (earlier times are ignored).
    void advanceTo(double seconds);
    /// Moves simulated time on by `seconds`.
    void advance(double seconds) { advanceTo(now_ + seconds); }
    double now() const override { return now_; }

    /// Replaces the payload of every later reply with this code (the header
    /// stays the model's).  For layouts the model does not fill, such as card
    /// information blocks.  clearReplyPayload() drops the override.
    void setReplyPayload(uint16_t code, std::vector<uint8_t> payload);
    void clearReplyPayload(uint16_t code);

    /// Sets the controller's error flag (program record byte 23 bit 0 and
    /// status bit 0).
    void setControllerError(bool error) { temperature_->setControllerError(error); }

    const SimConfig& config() const override { return config_; }
    SimConfig& mutableConfig() { return config_; }
    ThermalModel& thermal() { return temperature_->thermal(); }
    const ThermalModel& thermal() const { return temperature_->thermal(); }
    /// The heater program side of the stage's model.
    TemperatureStageModel& temperatureStage() { return *temperature_; }
    /// The model of the card in slot index `slot` (0 to 3); null for an
    /// empty slot or a code without a model.
    OptionCardModel* card(size_t slot);
    const OptionCardModel* card(size_t slot) const;
    /// The card model of slot index `slot` as its kind's class, or null.
    template <typename Card> Card* cardAs(size_t slot) { return dynamic_cast<Card*>(card(slot)); }
    /// The model of a bus device kind (made for every kind; it answers only
    /// while the configuration lists the device).
    BusDeviceModel* busDevice(SimBusDevice device);
    template <typename Device> Device* busDeviceAs(SimBusDevice device)
    {
        return dynamic_cast<Device*>(busDevice(device));
    }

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
    /// Every value written to a parameter ID, oldest first, as raw bits: a
    /// block that repeats an ID (the calorimetry gain words) keeps each
    /// entry.  The box remembers the last kParameterLogSize writes of all IDs.
    std::vector<uint32_t> parameterWrites(uint16_t id) const;
    static constexpr size_t kParameterLogSize = 4096;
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

    std::vector<Command> onImagingStatus(const Command& request);
    std::vector<Command> onSetParameters(const Command& request);
    std::vector<Command> onDisconnect(const Command& request);
    std::vector<Command> onAcknowledge(const Command& request);
    std::vector<Command> onCardSlots(const Command& request);
    std::vector<Command> onControllerInfo(const Command& request);
    std::vector<Command> onControllerInfo2(const Command& request);
    std::vector<Command> onControllerInfo3(const Command& request);
    std::vector<Command> onStageConnection(const Command& request);
    std::vector<Command> onStageConfig(const Command& request);
    std::vector<Command> onCableLimit(const Command& request);
    /// Asks the stage, then the cards in slot order.
    std::optional<std::vector<Command>> askModels(const Command& request);
    std::vector<Command> unmodelled(const Command& request);
    std::vector<Command> absentDevice(const Command& request, const char* device);
    std::vector<Command> onBusRequest(const Command& request, SimBusDevice device,
                                      const char* name);

    bool hasDevice(SimBusDevice device) const override;
    SimReadings liveReadings() const override;
    uint64_t liveStatus(uint64_t status) const override;
    void applyParameters(std::span<const SimParameter> block);
    /// The cards in their slots, in slot order, then the bus devices
    /// present: the parts that change the status and readings the box
    /// reports.
    std::vector<SimModel*> fittedParts() const;
    /// Every model that time and parameter blocks reach: the heating
    /// stage, the stage's own model where it has one, then fittedParts().
    std::vector<SimModel*> models() const;
    void note(std::string text) override;
    void addNote(std::string text);
    Command reply(const Command& request, std::span<const uint8_t> payload) const;

    SimConfig config_;
    double now_ = 0.0;
    unsigned disconnects_ = 0;
    std::map<uint16_t, uint32_t> parameters_;
    std::vector<SimParameter> parameterLog_; ///< every write, oldest first
    void logParameter(uint16_t id, uint32_t bits);
    std::map<uint16_t, std::vector<uint8_t>> payloadOverrides_;
    std::vector<UnmodelledRequest> unmodelled_;
    uint64_t unmodelledCount_ = 0;
    std::vector<std::string> notes_;
    uint64_t noteCount_ = 0;
    // Made last, in the constructor's body: they note through this host.
    std::unique_ptr<SimModel> stage_;
    TemperatureStageModel* temperature_ = nullptr;
    std::unique_ptr<TemperatureStageModel> standIn_;
    std::array<std::unique_ptr<SimModel>, 4> cards_;
    std::vector<std::unique_ptr<BusDeviceModel>> busModels_;
};

} // namespace QuorixSDK::sim
