// Controller: the transport-independent model of one connected controller
// box — its identity and configuration, the objects that model what is
// plugged into it (one stage, up to four option cards, the instrument bus
// devices), the program-state records of its heater programs, the
// configuration sequence run once the transport is up, the reply dispatch
// and the value routing.
//
// SerialController and USBController derive from Controller and add the ten
// transport operations of IController (sendCommand to setRxTimeout).  Their
// contract with this class:
//  - sendCommand only queues: it takes no lock of this class, calls nothing
//    back into the controller and returns at once (the controller calls it
//    with its information or program-state lock held, to keep the order of
//    commands and records the same);
//  - open() starts the receive and transmit threads, then calls
//    sendConfigurationRequest(info) unless told to skip it, and fails the
//    connection when that answers false;
//  - the receive thread hands every reassembled reply to parseReply();
//  - the transport threads are stopped before the controller is destroyed.
//
// Locks, innermost last; none is held while a callback of the application
// runs (events are only queued) or while the thread waits for the box:
//  - configMutex_ (controllerConfig_) before responseMutex_ (the response
//    flag): the stage-configuration reply signals with the former held;
//  - programMutex_ (programStates_) before infoMutex_ (connectionInfo_):
//    applySampleCals changes the record's calibration flags while it holds
//    the program states;
//  - componentsMutex_ (a std::shared_mutex over stage_, cards_, busDevices_)
//    is held only to look up or change those containers, never while a
//    stage, card or device operation runs.  Readers copy the pointers they
//    need under a shared lock and call them after releasing it, so a card
//    that calls back into the value routing simply takes the lock again, and
//    no command is ever queued under it.  The copied pointers stay valid:
//    nothing this controller created is destroyed before the controller
//    itself.  Cards that a repeated configuration replaces are retired (no
//    longer routed, destroyed with the controller) rather than deleted,
//    because getCard() promises pointers valid until the controller's end.
//  - idProgMutex_ (the raw-command reply buffer) and sampleCalMutex_ (the
//    edit table) are leaves.
#pragma once

#include "controller/ComponentFactories.h"
#include "controller/IController.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

namespace QuorixSDK {

/// Size of the raw-command reply buffer.
inline constexpr std::uint32_t kIDProgReplyBufferSize = 512;

/// Countdowns and poll intervals of the configuration sequence's waits.
struct ConfigurationWaits
{
    std::uint32_t cardSlotCountdown = 100;
    std::uint32_t cardSlotIntervalMs = 100;
    std::uint32_t stageCountdown = 200;
    std::uint32_t stageIntervalMs = 50;
};

class Controller : public IController
{
public:
    /// Registers the two static callbacks with the callback system and writes
    /// "Created controller instance.".
    explicit Controller(ComponentFactories factories = ComponentFactories::standard());
    /// Runs shutdown() (a no-op when the derived destructor already did).
    ~Controller() override;

    // --- IController: identity and status -------------------------------------
    ControllerConfig getConfiguration() override;
    ControllerStatus getStatus() override;
    std::uint32_t getControllerError() override;
    bool getSerial(char* buffer, std::uint32_t length) override;
    bool getName(char* buffer, std::uint32_t length) override;

    // --- IController: values ------------------------------------------------
    Variant getMaxValue(StageValueType type) override;
    Variant getMinValue(StageValueType type) override;
    Variant getResolution(StageValueType type, std::uint32_t mode) override;
    Variant getValue(StageValueType type, Variant in) override;
    bool setValue(StageValueType type, Variant value) override;

    // --- IController: calibration and program state -------------------------
    bool applySampleCals(bool apply) override;
    bool saveSampleCals() override;
    Running getProgramState(std::uint32_t program) override;
    ConnectionInformation getConnectionInformation() override;
    /// The model word alone, without copying the whole record (the poll
    /// thread asks on every pass).
    std::uint32_t controllerModel() override;

    // --- IController: connected objects -------------------------------------
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t deviceType) override;
    IStage* getStage() override;
    ICard* getCard(std::uint32_t slot) override;
    std::uint16_t getCardType(std::uint32_t slot) override;
    std::uint32_t getCardSlot(OptionBoardType kind) override;

    // --- IController: trigger, mains, raw reply -------------------------------
    bool enableTriggerSignal() override;
    bool disableTriggerSignal() override;
    bool initialiseTriggerSignal() override;
    bool setTriggerSignalType(std::uint32_t first, std::uint32_t second) override;
    bool setTriggerSignalWidth(float width) override;
    bool setMainsFrequency(std::uint32_t code) override;
    bool getIDProgCommandReplyStatus() override;
    void resetIDProgCommandReplyStatus() override;
    bool getIDProgCommandReply(void* buffer, int length) override;

    // --- IController: reply dispatch and call-backs -------------------------
    void parseReply(const Command* reply) override;
    void setProgramState(std::uint32_t program, const Running& record) override;
    void signalSuccess() override;
    void postErrorEvent(std::uint32_t code) override;
    void setConnectionHandle(std::uint64_t handle) override { handle_.store(handle); }

    /// The handle this controller is (or was last) registered under, 0 when it
    /// never was.  Thread-safe: yes.
    std::uint64_t handle() const { return handle_.load(); }

    // --- Controller's own -----------------------------------------------------

    /// Runs the configuration sequence of the kind `info` names (USB: the
    /// product ID; serial: always the standard kind); true when configured.
    /// Blocks up to about 20 s.  Thread-safe: the thread that runs open(),
    /// while the receive thread runs; not concurrently with itself.
    bool sendConfigurationRequest(const CommsInfo* info);

    /// The calibration checks of the edit table.  Thread-safe: yes.
    bool checkSampleCalPairs();
    static bool checkSampleCalPairSet(float a1, float b1, float a2, float b2);
    static bool checkSampleCalPairSetDiff(float a, float b);
    static bool checkSampleCalPairSetSpacing(float a, float b, float next);

    /// The configuration kind of `info`: the USB product ID, 2 for serial.
    static std::uint32_t configurationKind(const CommsInfo* info);

    /// Registered by every controller: the connected handler does nothing; the
    /// new-value handler writes the status dump at logging level 2 and above.
    static void ConnectedCallback(std::uint64_t handle);
    static void NewValueCallback(std::uint64_t handle, ControllerStatus status);

protected:
    /// Tests shorten the waits; the library keeps the defaults.
    void setConfigurationWaits(const ConfigurationWaits& waits) { waits_ = waits; }

    /// The end of a controller, in the one order that keeps every thread away
    /// from freed objects: the threads the stage, the cards and the bus
    /// devices own (stopThreads()), then the transport (`stopTransport`),
    /// then those threads once more (a reply may have made a component while
    /// the transport stopped), then the stage, the cards (slot order) and the
    /// bus devices (list order): each after everything that uses it.  Every
    /// transport calls it first thing in its destructor, while its own
    /// sendCommand is still the one a thread reaches; ~Controller runs the
    /// component steps again for controllers without a transport of their
    /// own.  `stopTransport` stops and joins the transport's threads (after
    /// it nothing calls parseReply any more).  Idempotent.
    /// Thread-safe: no other caller may use the controller.
    void shutdown(const std::function<void()>& stopTransport) noexcept;

private:
    // Fixed-size snapshots of the connected objects, taken under a shared
    // lock of componentsMutex_ and used after it is released.
    static constexpr std::size_t kMaxBusDevices = 8;
    struct Components
    {
        std::array<IInstrumentBusDevice*, kMaxBusDevices> devices{};
        std::size_t deviceCount = 0;
        std::array<ICard*, kControllerCardSlots> cards{};
        IStage* stage = nullptr;
    };
    Components snapshot() const;
    void stopComponentThreads();
    void destroyComponents();

    // Reply dispatch: a table of code ranges and their handlers.
    using ReplyHandler = void (Controller::*)(const Command& reply, std::uint32_t arg);
    struct ReplyRow;
    static std::span<const ReplyRow> replyTable() noexcept;
    static const ReplyRow* findReplyRow(std::uint16_t code) noexcept;
    void onIgnoredReply(const Command& reply, std::uint32_t arg);
    void onStatusReply(const Command& reply, std::uint32_t arg);
    void onBroadcastReply(const Command& reply, std::uint32_t arg);
    void onBusDeviceReply(const Command& reply, std::uint32_t deviceType);
    void onRawReply(const Command& reply, std::uint32_t arg);
    void onStopReply(const Command& reply, std::uint32_t arg);
    void onStageConnectionReply(const Command& reply, std::uint32_t arg);
    void onStageConfigReply(const Command& reply, std::uint32_t arg);
    void onCardSlotsReply(const Command& reply, std::uint32_t arg);
    void onControllerInfoReply(const Command& reply, std::uint32_t arg);
    void onInfoBlockReply(const Command& reply, std::uint32_t block);
    void onCrxInfoReply(const Command& reply, std::uint32_t arg);
    void onCableLimitReply(const Command& reply, std::uint32_t arg);
    void onSlotInfoReply(const Command& reply, std::uint32_t arg);
    void broadcast(const Command* reply);
    /// Get or create the bus device of `deviceType` and pass it the reply.  A
    /// made device that reports another type, or one beyond kMaxBusDevices,
    /// is destroyed and logged once; that type's replies are dropped after.
    void passToBusDevice(std::uint32_t deviceType, const Command* reply);
    void logControllerDetails(const ConnectionInformation& info);

    // Configuration sequence.
    /// The replies that signal a configuration step, as bits.
    enum AwaitedReply : std::uint32_t
    {
        eAwaitStatus = 1U << 0,          ///< 0x0300
        eAwaitCardSlots = 1U << 1,       ///< 0x04C1
        eAwaitStageConnection = 1U << 2, ///< 0x04DB
        eAwaitStageConfig = 1U << 3,     ///< 0x04DD
        eAwaitHumidityCable = 1U << 4,   ///< 0x0321, from the humidity generator
        eAwaitOther = 1U << 5,           ///< a signal from anywhere else: ends no wait
    };
    static std::uint32_t awaitedReplyBit(std::uint16_t code) noexcept;
    void clearResponse();
    /// Waits until one of the replies in `awaited` has been signalled since
    /// the last clearResponse().
    bool waitForResponse(std::uint32_t& remaining, std::uint32_t intervalMs, std::uint32_t awaited);
    void request(std::uint16_t command);
    void retireCards();
    void createCards(std::uint32_t firstSlot, std::uint32_t lastSlot);
    bool finishStageSequence(std::uint32_t remaining, std::uint64_t start);

    // Routing.
    enum class Operation
    {
        eMax,
        eMin,
        eResolution,
        eGet,
        eSet,
    };
    bool ownValue(Operation op, StageValueType type, Variant in, std::uint32_t mode, Variant& out);
    bool route(Operation op, StageValueType type, Variant in, std::uint32_t mode, Variant& out);
    void sendParameter(std::uint16_t id, float value);

    ComponentFactories factories_;
    ConfigurationWaits waits_;
    std::atomic<std::uint64_t> handle_{0};

    mutable std::shared_mutex componentsMutex_;
    StagePtr stage_;
    std::vector<BusDevicePtr> busDevices_;
    // Bus device types (bit n: type n) whose device the factory got wrong or
    // that found the list full: their replies are dropped from then on.
    std::atomic<std::uint32_t> refusedBusTypes_{0};
    std::array<CardPtr, kControllerCardSlots> cards_;
    std::vector<CardPtr> retiredCards_;

    std::array<std::atomic<std::uint16_t>, kControllerCardSlots> cardTypes_{};
    std::array<std::atomic<std::uint32_t>, 2> cableLimit_{};

    std::mutex configMutex_;
    ControllerConfig controllerConfig_ = 0;

    mutable std::mutex infoMutex_;
    ConnectionInformation connectionInfo_{};

    std::mutex sampleCalMutex_;
    std::array<float, 10> sampleCalEdit_{};
    std::atomic<float> holdTime_{0.0F};

    // The replies the configuration sequence waits for, one bit each (see
    // AwaitedReply): a wait ends only on the replies it names, so a reply
    // that belongs to a later step cannot end an earlier wait.
    std::mutex responseMutex_;
    std::condition_variable responseChanged_;
    std::uint32_t repliesReceived_ = 0;

    mutable std::mutex programMutex_;
    std::array<Running, kControllerProgramCount> programStates_{};

    std::mutex idProgMutex_;
    bool idProgReplyReceived_ = false;
    std::uint32_t idProgReplyLength_ = 0;
    std::unique_ptr<std::uint8_t[]> idProgReplyBuffer_;
};

} // namespace QuorixSDK
