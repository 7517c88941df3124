// HssCard: the shear cell card (codes 10513, 10533) — the gap motor and the
// rotation motor of a shear cell stage.
//
// The application edits a run (mode, gap, strain, shear rate, frequency,
// direction: values 73 to 79) on the card's edit copy; a write inside the
// value's limits is stored and sends nothing.  applyValues() copies a copy
// that passes checkValues() to the applied copy, which start() sends.  The
// velocities (82, 83, 204) and jog settings (80, 81) are the card's own.
//
// The interlocks come from program 1's record: the heating flag (a shear run
// holds the program) and the hssRotMotorStopped / hssGapMotorStopped flags.
// A refused operation sends nothing.  Where the box leaves
// room, the card errs on the safe side:
//  - applyValues() answers false when the gap motor moves: nothing applied;
//  - start() ends a jog before it sends the run's velocities, so a start
//    always leaves the axes moving (ending a jog sends velocity 0);
//  - checkValues() fails any field that is not finite, and tests the
//    oscillation frequency of mode 2 against its limits (a frequency of 0
//    would otherwise make the strain bound infinite and pass anything).
//
// Sensor calibration: types 0 to 2 drive the gap with an override target
// and watch, on a timer thread, for the stage to report the sensor's mark
// (type 0 the zero limit, 1 and 2 a measured gap); each calibration has its
// own tick (type 0 100 ms, types 1 and 2 1000 ms) and gives up after 110
// ticks.  Type 3 only sends the override.  The timer is made per
// calibration and joined before the next one starts, in stopThreads() and
// in the destructor.
//
// Thread safety: every operation on any thread, parseReply on the receive
// thread, the calibration tick on the timer's thread.  The settings and the
// calibration state live under the card's settings lock, which is also held
// while the commands that carry them are queued (commands leave in the order
// of the stores); the stage and program 1 are asked before it is taken.  The
// timer is owned under a lock of its own, never taken by the tick.
#pragma once

#include "cards/CardBase.h"
#include "controller/IShearCard.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace QuorixSDK {

class Timer;

/// Error bits of HssCard::checkValues.
enum HssCheckBit : std::uint8_t
{
    eHssCheckNoShearStage = 0x01, ///< no shear cell stage, or a mode above 3
    eHssCheckGap = 0x02,          ///< the gap outside 5.0 to the card's maximum
    eHssCheckStrain = 0x04,       ///< strain (or, in mode 2, frequency) out of range
    eHssCheckVelocity = 0x08,     ///< the derived rotation velocity out of range
    eHssCheckOscillation = 0x10,  ///< mode 2 with any other bit set
};

/// Bytes of the shear card's data record (value 91).
inline constexpr std::uint32_t kHssCardRecordBytes = 72;

class HssCard : public CardBase, public IShearCard
{
public:
    HssCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
            IController* controller);
    ~HssCard() override;

    // --- ICard --------------------------------------------------------------------
    bool getMaxValue(StageValueType type, Variant& out) override;
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Value 91 writes the 72-byte record into in.vPtr (false for a null
    /// pointer) and leaves `out` zero.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    bool setValue(StageValueType type, Variant value) override;
    /// Stops and joins the calibration timer; no calibration starts afterwards.
    void stopThreads() override;

    // --- IShearCard -----------------------------------------------------------------
    bool applyValues() override;
    std::uint8_t checkValues() override;
    std::uint8_t checkValues(const HSSVars& vars) override;
    bool start() override;
    bool stop() override;
    bool gotoReference() override;
    bool sensorCal(std::uint32_t type) override;
    bool startJogGap(bool start) override;
    bool startJogRot(bool start) override;
    void sendGapVel(float value) override;
    void sendGapOverride(float value) override;
    void sendGap(float value) override;
    void sendVel(float value) override;
    void sendRate(float value) override;
    void sendFrequency(float value) override;
    void sendStrain(float value) override;
    void sendDirection(bool value) override;
    void sendMotorTorque(std::uint32_t value) override;

    /// One calibration tick: counts it and ends the calibration on the
    /// sensor's mark or after the last tick (sending the calibration end).
    /// True when this tick ended it; false otherwise, also when no
    /// calibration runs.
    bool callbackCalibrateSensor();
    /// The timer's callback: `card` is the HssCard.  Stops the timer once
    /// the calibration has ended.
    static void callbackTimer(Timer* timer, void* card);

    /// Ticks of a calibration before it fails.
    static constexpr std::uint16_t kCalibrationTicks = 110;

private:
    struct Motors
    {
        bool heating;
        bool rotationStopped;
        bool gapStopped;
    };

    Motors motors();
    /// The stage as a shear cell stage; null when it is none.
    IStage* shearStage();
    /// The stage's measured gap (value 75); 0.0 when it answers none.
    float measuredGap(IStage& stage);
    float dataFloat(std::size_t offset);
    /// Queues one 0x0301 block of a single parameter.
    void sendParameter(std::uint16_t id, float value);
    bool inLimits(StageValueType type, float value);
    float* settingOf(StageValueType type);
    bool readRecord(void* buffer);
    bool calibrationRunning();

    std::mutex mutex_; ///< the settings and the calibration state
    HSSVars editVars_{};
    HSSVars appliedVars_{};
    float jogGap_ = 0.0F;
    float jogRotVelocity_ = 0.0F;
    std::uint32_t jogState_ = 0;
    float gapVelocity_ = 300.0F;
    float jogGapVelocity_ = 300.0F;
    float rotVelocity_ = 0.5F;
    std::uint32_t calType_ = 0;
    std::uint16_t calCount_ = 0;
    bool calRunning_ = false;
    bool calDone_ = false;
    bool calSuccess_ = false;

    std::mutex timerMutex_; ///< calTimer_ and threadsStopped_
    std::unique_ptr<Timer> calTimer_;
    bool threadsStopped_ = false;
};

} // namespace QuorixSDK
