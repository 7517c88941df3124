// PlungerStage (group 18): the cryo plunger — an incubator, an ethane bath
// with automatic filling, a suction line, liquid-nitrogen cooling, a
// glow-discharge cycle and two motorised axes.
//
// Readings come from the status reply 0x0300 (at most 268 bytes, a
// ValueTable block of its own).  The settings the start operations send
// (set points, glow, incubator, suction and auto-fill parameters) are kept
// by the stage: writing one stores it and sends nothing, reading it back
// answers the stored setting — except the incubator and ethane bath set
// points (values 218, 219), which read back the measured temperatures.
// Each function starts and stops with a parameter block (0x0301) or the
// stop 0x0303; the glow cycle runs as a one-step script on the stage's
// script thread (PlungerScript.h).
//
// The unit takes its commands without answering them: everything this
// stage sends goes out once, without waiting for a reply.
//
// The cable limit is not taken over from the controller (the controller
// does not pass it to a plunger), and the data log holds only the six
// "PROG" columns of the base.
//
// Thread safety: as Stage.  The status block is under the table's lock
// (a leaf), the settings are atomics; the script thread reads values
// through getValue and sends through the controller, never under a lock
// of the stage.
#pragma once

#include "controller/IPlungerStage.h"
#include "controller/ValueTable.h"
#include "stages/PlungerScript.h"
#include "stages/Stage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace QuorixSDK {

struct MultiCommand;

/// The settings the stage keeps (index into its settings table).
enum class PlungerSetting : std::uint8_t
{
    eIncubatorSetPoint,
    eEthaneBathSetPoint,
    eGlow914,
    eGlow1004, ///< the glow time, seconds
    eGlow1002,
    eGlow1003, ///< the pump-down before the discharge, milliseconds
    eIncubator990A,
    eIncubator990B,
    eIncubator1001,
    eSuction1000,
    eAutoFill1009,
    eAutoFill1010,
    eAutoFill1011,
    eAutoFill1012,
    eCount,
};

/// The status block of the plunger, bytes.
inline constexpr std::size_t kPlungerBlockSize = 268;

class PlungerStage : public Stage, public IPlungerStage
{
public:
    /// Makes the settings' initial values and starts the script thread; when
    /// it cannot be started (within a bounded wait) the stage runs without
    /// scripts, logged.
    PlungerStage(StageGroup group, IController* controller);
    /// Stops the script thread first.
    ~PlungerStage() override;

    PlungerStage(const PlungerStage&) = delete;
    PlungerStage& operator=(const PlungerStage&) = delete;

    // --- IStage ---------------------------------------------------------------
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    bool setValue(StageValueType type, Variant value) override;
    /// The eight readings of offsets 0 to 28 back to 25.0.
    void reset() override;
    /// Nothing: a plunger row holds only the six "PROG" columns.
    void configureDataHeader() override {}
    void parseReply(const Command* reply) override;
    /// Stops the script thread (a running script ends).  Idempotent.
    void stopThreads() override;

    // --- IPlungerStage ----------------------------------------------------------
    bool executeScript(std::uint32_t count, const PlungerScriptCommand* commands) override;
    bool isExecutingScript() override;
    void startIncubator() override;
    void stopIncubator() override;
    bool startGlowCycle() override;
    bool stopGlowCycle() override;
    void startEthaneBath() override;
    void stopEthaneBath() override;
    void startEthaneAutoFill() override;
    void stopEthaneAutoFill() override;
    void startSuction() override;
    void stopSuction() override;
    void startLiquidNitrogen() override;
    void stopLiquidNitrogen() override;

    /// Writes the four glow settings into `block` from entry `index` on
    /// (0x0392, 0x03EC, 0x03EA, 0x03EB) and answers `index + 4`.
    std::uint32_t addGlowCommand(std::uint32_t index, MultiCommand& block) const;
    float setting(PlungerSetting which) const;
    bool hasScriptSystem() const { return scriptSystem_ != nullptr; }
    /// How often the script thread has looked at the status (0 without it).
    std::uint64_t scriptLooks() const { return scriptSystem_ ? scriptSystem_->looks() : 0; }
    /// Sends 0x0301 with the pairs in order, without waiting for a reply.
    void sendBlock(std::initializer_list<std::pair<std::uint16_t, float>> parameters);
    /// The controller (for the script thread).
    IController* owner() const { return controller(); }

private:
    bool autoFillRunning() const;
    void startScriptSystem();

    ValueTable table_;
    std::array<std::atomic<float>, static_cast<std::size_t>(PlungerSetting::eCount)> settings_;
    std::unique_ptr<PlungerScriptSystem> scriptSystem_;
};

} // namespace QuorixSDK
