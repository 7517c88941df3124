// The controller interface: what everything that talks to one connected box
// programs against.
//
// Callers, by thread:
//  - application threads (dispatcher, handlers, flat API): the value
//    operations, identity and status getters, sample calibration, trigger,
//    program state, the accessors of the connected objects, open and close;
//  - the connection's receive thread: parseReply, and through it signalSuccess
//    and setProgramState (the stage and bus devices call back while parsing);
//  - the transmit and poll threads: sendCommand, CommandExist, type,
//    getConnectionInformation;
//  - stages, cards and bus devices (on any of those threads): sendCommand,
//    getProgramState, setProgramState, getConnectionInformation,
//    getConfiguration, getValue, signalSuccess.
//
// Controller implements everything but the ten transport operations from
// sendCommand to setRxTimeout, which SerialController and USBController add.
//
// A registered controller is reached through a lease from the
// ConnectionManager (see there): a lease keeps the object alive for the call
// even while another thread closes the connection.  So the transport
// operations must stay safe when close() runs concurrently on another thread
// and answer their no-connection results afterwards.
//
// Thread safety is given per operation; "yes" means any thread, concurrently
// with the receive thread and with other callers.
#pragma once

#include "comms/IReplySink.h"
#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK {

struct Command;
class ICard;
class IInstrumentBusDevice;
class IStage;

/// Number of heater programs a controller keeps a Running record for.
inline constexpr std::uint32_t kControllerProgramCount = 3;
/// Number of option-card slots; slots are numbered 1 to 4 in the accessors.
inline constexpr std::uint32_t kControllerCardSlots = 4;

class IController : public IPollTarget
{
public:
    // --- identity and status ------------------------------------------------

    /// The controller's configuration word from its stage-configuration reply.
    /// Thread-safe: yes.
    virtual ControllerConfig getConfiguration() = 0;
    /// The status flags of program 1 (what every new-value event carries).
    /// Thread-safe: yes.
    virtual ControllerStatus getStatus() = 0;
    /// The controller error code (ControllerErrorCode), 0 without an error or
    /// without a stage.  Thread-safe: yes.
    virtual std::uint32_t getControllerError() = 0;
    /// Zero-fills all `length` bytes of `buffer`, then copies the controller
    /// serial number (at most 17 bytes).  Thread-safe: yes.
    virtual bool getSerial(char* buffer, std::uint32_t length) = 0;
    /// As getSerial with the controller name (at most 25 bytes).
    /// Thread-safe: yes.
    virtual bool getName(char* buffer, std::uint32_t length) = 0;

    // --- value access (routed: controller, bus devices, cards, stage) -------

    /// The largest value `type` accepts; a zero Variant when nobody answers.
    /// Thread-safe: yes.
    virtual Variant getMaxValue(StageValueType type) = 0;
    /// The smallest value `type` accepts; a zero Variant when nobody answers.
    /// Thread-safe: yes.
    virtual Variant getMinValue(StageValueType type) = 0;
    /// Mode 0: the number of decimal places (as a float); any other mode: the
    /// smallest step.  Thread-safe: yes.
    virtual Variant getResolution(StageValueType type, std::uint32_t mode) = 0;
    /// The current value of `type`; `in` carries an index or, for record
    /// values, the caller's buffer pointer.  Thread-safe: yes.
    virtual Variant getValue(StageValueType type, Variant in) = 0;
    /// Writes `type`; true when an object owns the value and accepted it.
    /// Commands it causes are only queued.  Thread-safe: yes.
    virtual bool setValue(StageValueType type, Variant value) = 0;

    // --- sample calibration and program state -------------------------------

    /// Switches the stored sample calibration on or off; false while heater 1
    /// runs.  Thread-safe: yes.
    virtual bool applySampleCals(bool apply) = 0;
    /// Validates the edited calibration pairs and sends them; false when they
    /// fail the checks.  Thread-safe: yes.
    virtual bool saveSampleCals() = 0;
    /// A copy of program 1's or 2's record; program 1's for any other number.
    /// Thread-safe: yes.
    virtual Running getProgramState(std::uint32_t program) = 0;
    /// A copy of the whole identity record.  Thread-safe: yes.
    virtual ConnectionInformation getConnectionInformation() = 0;

    // --- connected objects ---------------------------------------------------
    // The pointers are borrowed: valid until the controller is destroyed, not
    // to be deleted by the caller.

    /// The bus device of `deviceType` (InstrumentBusDeviceType), or null.
    /// Thread-safe: yes.
    virtual IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t deviceType) = 0;
    /// The stage, or null before the stage-connection reply.  Thread-safe: yes.
    virtual IStage* getStage() = 0;
    /// The card in slot 1 to 4, or null (empty slot, other slot numbers).
    /// Thread-safe: yes.
    virtual ICard* getCard(std::uint32_t slot) = 0;
    /// The card type code reported for slot 1 to 4; 0 for other slots.
    /// Thread-safe: yes.
    virtual std::uint16_t getCardType(std::uint32_t slot) = 0;
    /// The highest slot 1 to 4 holding a card of `kind`, 0 when none.
    /// Thread-safe: yes.
    virtual std::uint32_t getCardSlot(OptionBoardType kind) = 0;

    // --- transport (SerialController, USBController) -------------------------

    /// Queues a command for the transmit thread and returns at once; `data`
    /// (copied, `length` bytes) may be null.  Does nothing without a transmit
    /// thread.  Thread-safe: yes, also while close() runs on another thread.
    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool expectReply) override = 0;
    /// Drops every queued command (not the one being transmitted).
    /// Thread-safe: yes, also while close() runs on another thread.
    virtual void flushCommandQueue() = 0;
    /// True when a command with this code waits in the queue.
    /// Thread-safe: yes, also while close() runs on another thread.
    bool CommandExist(std::uint16_t command) override = 0;
    /// Opens the transport, starts the connection's threads and, unless
    /// `skipConfiguration`, runs the configuration sequence.  USB discovery may
    /// write the chosen product ID back into `info`; `device` (may be null)
    /// receives the opened USB device.  Blocks until configured or failed.
    /// Thread-safe: not concurrently with open or close of this controller.
    virtual ConnectionStatus open(CommsInfo* info, USBDeviceInfo* device,
                                  bool skipConfiguration) = 0;
    /// Stops the connection's threads and releases the port or device; may
    /// take seconds.  Thread-safe: not concurrently with open or close of this
    /// controller (the connection manager hands a registered controller to one
    /// closer only).
    virtual bool close() = 0;
    /// True while the port or device is open.  Thread-safe: yes.
    virtual bool hasConnection() = 0;
    /// kControllerTransportUSB (1) or kControllerTransportSerial (2).
    /// Thread-safe: yes.
    std::uint32_t type() override = 0;
    /// The status poll interval in ms, 0 without a poll thread.
    /// Thread-safe: yes, also while close() runs on another thread.
    virtual std::uint32_t getDataRate() = 0;
    /// Sets the status poll interval; false without a poll thread.
    /// Thread-safe: yes, also while close() runs on another thread.
    virtual bool setDataRate(std::uint32_t milliseconds) = 0;
    /// Sets how long one reply packet may take, in microseconds; false without
    /// a receive thread.  Thread-safe: yes, also while close() runs elsewhere.
    virtual bool setRxTimeout(std::uint64_t microseconds) = 0;

    // --- trigger signal, mains frequency, raw-command reply ------------------

    /// Thread-safe: yes.
    virtual bool enableTriggerSignal() = 0;
    /// Thread-safe: yes.
    virtual bool disableTriggerSignal() = 0;
    /// False while the trigger is not enabled.  Thread-safe: yes.
    virtual bool initialiseTriggerSignal() = 0;
    /// False while the trigger is not enabled or an argument is above 4.
    /// Thread-safe: yes.
    virtual bool setTriggerSignalType(std::uint32_t first, std::uint32_t second) = 0;
    /// False while the trigger is disabled.  Thread-safe: yes.
    virtual bool setTriggerSignalWidth(float width) = 0;
    /// Sends a new mains frequency code (0 or 8); always true.
    /// Thread-safe: yes.
    virtual bool setMainsFrequency(std::uint32_t code) = 0;
    /// True when a raw-command reply (codes 0x0600-0x064F) is held.
    /// Thread-safe: yes.
    virtual bool getIDProgCommandReplyStatus() = 0;
    /// Forgets the held raw-command reply.  Thread-safe: yes.
    virtual void resetIDProgCommandReplyStatus() = 0;
    /// Copies the held raw-command reply into `buffer`; false when none is
    /// held, `buffer` is null or `length` is too small.  Thread-safe: yes.
    virtual bool getIDProgCommandReply(void* buffer, int length) = 0;

    /// Destroys the stage, cards and bus devices; does not close the
    /// transport.  Thread-safe: no other thread may use the controller.
    ~IController() override = default;

    // --- reply dispatch --------------------------------------------------------

    /// Takes one reassembled reply (null is ignored): stores what describes
    /// the box, creates the stage and bus devices on their first replies,
    /// passes the rest on and posts a new-value event.  The reply is only read
    /// during the call.  Thread-safe: the connection's receive thread only,
    /// one reply at a time.
    void parseReply(const Command* reply) override = 0;
    /// The model code of the connection information.  Thread-safe: yes.
    std::uint32_t controllerModel() override { return getConnectionInformation().controllerModel; }

    // --- call-backs of the connected objects ----------------------------------
    // Controller-side operations that stages, cards and bus devices need while
    // they parse replies; they are on the interface so that those objects
    // depend on IController alone.

    /// Replaces the record of program 1 to 3 (other numbers are ignored).
    /// Thread-safe: yes (the whole record is copied under the controller's
    /// lock; a read-modify-write by the caller is not atomic).
    virtual void setProgramState(std::uint32_t program, const Running& record) = 0;
    /// Tells the configuration sequence that a reply it waits for has been
    /// processed.  Thread-safe: yes (called on the receive thread).
    virtual void signalSuccess() = 0;
    /// Tells the application, through an error event under this controller's
    /// handle, that an operation a component ran on its own thread failed
    /// (a plunger script step that timed out).  Ignored by default.
    /// Thread-safe: yes.
    virtual void postErrorEvent(std::uint32_t code) { (void)code; }

    /// The connection manager tells the controller the handle it registers it
    /// under, so that the receive thread stamps each event without looking
    /// itself up in the manager's map.  The controller keeps it after
    /// unregistration: the events of a close belong to the handle the
    /// application knew, and handles are never issued twice.  Ignored by
    /// default.  Thread-safe: yes.
    virtual void setConnectionHandle(std::uint64_t handle) { (void)handle; }

    IController(const IController&) = delete;
    IController& operator=(const IController&) = delete;

protected:
    IController() = default;
};

} // namespace QuorixSDK
