// The stage interface: the library's model of the one sample stage a
// controller drives.
//
// The controller owns its stage (created by StageFactory on the
// stage-connection reply, held as a StagePtr) and routes to it the values no
// bus device or card answers.  A stage keeps a plain back pointer to its
// controller and never deletes it.
//
// Callers: application threads (values, heating, recording), the connection's
// receive thread (parseReply, reset) and, for some stages, a thread of the
// stage's own.
//
// Value operations answer true only when the stage owns the value.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <memory>
#include <string>

namespace QuorixSDK {

struct Command;

class IStage
{
public:
    /// The StageGroup the stage was created for.  Thread-safe: yes.
    virtual StageGroup type() = 0;
    /// The last stage configuration the controller reported.
    /// Thread-safe: yes.
    virtual StageConfig getStageConfig() = 0;
    /// The last cable limit reported: two 32-bit words as received (the first
    /// in the low half).  Thread-safe: yes.
    virtual std::uint64_t getStageCableLimit() = 0;
    /// Zero-fills all `length` bytes, then copies the stage serial number (at
    /// most 17 bytes); false without a controller.  Thread-safe: yes.
    virtual bool getSerial(char* buffer, std::uint32_t length) = 0;
    /// As getSerial with the stage name (at most 25 bytes).  Thread-safe: yes.
    virtual bool getName(char* buffer, std::uint32_t length) = 0;
    /// Thread-safe: yes.
    virtual bool getMaxValue(StageValueType type, Variant& out) = 0;
    /// Thread-safe: yes.
    virtual bool getMinValue(StageValueType type, Variant& out) = 0;
    /// Mode 0: decimal places (as a float); other modes: the smallest step.
    /// Thread-safe: yes.
    virtual bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) = 0;
    /// `in` carries an index or, for record values, the caller's buffer.
    /// Thread-safe: yes.
    virtual bool getValue(StageValueType type, Variant in, Variant& out) = 0;
    /// True when the stage owns the value and accepted it; commands are only
    /// queued.  Thread-safe: yes.
    virtual bool setValue(StageValueType type, Variant value) = 0;
    /// Returns the stage's running state to stopped after the controller
    /// acknowledged a stop.  Thread-safe: called on the receive thread, with
    /// the controller's program-state lock held: it must not call back into
    /// the controller's program-state operations.
    virtual void reset() = 0;
    /// Starts the heating program (true at once when it already runs).
    /// Thread-safe: yes.
    virtual bool startHeating() = 0;
    /// Stops the heating program; false when it does not run.
    /// Thread-safe: yes.
    virtual bool stopHeating() = 0;
    /// Takes one reply the controller passes on; ignores codes that are not
    /// its own; writes a data-log row while recording.  Thread-safe: the
    /// connection's receive thread only (and the controller on the thread that
    /// creates the stage, before it is shared).
    virtual void parseReply(const Command* reply) = 0;
    /// Opens the CSV data file, writes its header and starts recording.
    /// Thread-safe: yes.
    virtual void startDataRecording(const std::string& fileName) = 0;
    /// Stops recording and closes the data file.  Thread-safe: yes.
    virtual void stopDataRecording() = 0;
    /// Pushes the stage's own column names (part of startDataRecording).
    /// Thread-safe: called with the stage's data-log lock held.
    virtual void configureDataHeader() = 0;
    /// The shortest interval between two data-log rows, in ms.
    /// Thread-safe: yes.
    virtual void setDataLoggerRate(std::uint32_t milliseconds) = 0;
    /// Thread-safe: yes.
    virtual std::uint32_t getDataLoggerRate() = 0;
    /// Stops and joins every thread the stage owns (a jaw control or script
    /// thread); afterwards the stage starts none again and sends nothing from
    /// a thread of its own.  The controller calls it before it stops the
    /// transport and before it destroys anything, so such a thread never
    /// sends into a half-destroyed controller or uses a destroyed card.
    /// Idempotent.  Thread-safe: yes, but not from the stage's own threads.
    virtual void stopThreads() {}
    /// Thread-safe: no other thread may use the stage (the controller destroys
    /// it after stopThreads() and after its transport threads have stopped).
    virtual ~IStage() = default;

    IStage(const IStage&) = delete;
    IStage& operator=(const IStage&) = delete;

protected:
    IStage() = default;
};

/// Deletes a stage through its virtual destructor; null is ignored.  Stages
/// are allocated without throwing (new (std::nothrow)) by StageFactory.
struct StageDeleter
{
    void operator()(IStage* stage) const noexcept { delete stage; }
};

/// The owning handle of a stage.
using StagePtr = std::unique_ptr<IStage, StageDeleter>;

} // namespace QuorixSDK
