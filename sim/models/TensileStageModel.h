// TensileStageModel: the stage side of a box with a tensile test stage
// (groups 7 and 14): the heater program of every temperature stage, plus the
// jaw axis, the sample between the jaws and the stage's 220-byte status.
//
// The jaw axis takes the tensile parameters of 0x0301:
//     0x03A6 speed (micrometres per second), 0x03A5 step or cycle distance,
//     0x03AF continuous move, 0x03B0 step, 0x03B1 cycle (value 1.0 closing,
//     toward the minimum; 0.0 opening), 0x03A9 stop (beats a move in the
//     same block), 0x03AA = 2.0 zero position, 0x03AB = 2.0 zero force,
//     0x03B8 sample width; a block with the force settings (0x03AC...) and
//     the set point 0x03A3 starts force control: the jaws move to where the
//     sample carries the set point, at their speed (or 500).
// A continuous move runs until it is stopped; a closing continuous move
// stops at the reference switch (homing).  A cycle turns at its two ends by
// itself.  Past either end of the axis is a mechanical hard stop: a run into
// it halts the jaws there, is noted ("jaws crashed into the ... hard stop")
// and sets bit 3 of the status word until the next move; crashes() counts
// them.
//
// The sample is clamped at SimTensile::startPosition: opening stretches it
// (force grows with the stiffness up to the yield force, then at a tenth of
// the slope), closing compresses it (a negative force, reported by the RFS
// stage only); past the break extension it is broken and carries no force
// any more.  The force is cut at the range of the configured load cell.
//
// Status block (what the box reports; millimetres for positions):
//     0 heater 1, 4 force, 8 position from the zero point, 12 speed while
//     moving, 16 strain, 20 stress, 24/28/32 signals, 36 heater 2, 44 jaw
//     gap, 48 status word (bit 2 move done, bit 3 at a hard stop), 56 raw
//     position, 96 program 1 record, 136 humidity, 188 water cooling.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "TemperatureStageModel.h"

#include <cstdint>

namespace QuorixSDK::sim {

class TensileStageModel : public TemperatureStageModel
{
public:
    explicit TensileStageModel(ModelHost& host);

    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameters(std::span<const SimParameter> block) override;
    void advance(double seconds) override;

    /// The 220-byte status payload as it would be sent now.
    std::vector<uint8_t> tensileStatus() const;

    double position() const { return position_; }
    bool moving() const { return moving_; }
    double force() const;
    bool broken() const { return broken_; }
    /// Runs into a hard stop since the model was made.
    unsigned crashes() const { return crashes_; }
    /// Cycle turns the box made by itself, and stops it was sent.
    unsigned turns() const { return turns_; }
    unsigned stopsReceived() const { return stopsReceived_; }
    /// Moves started in the other direction than the one before.
    unsigned reversals() const { return reversals_; }
    /// The lowest and highest positions the jaws reached since the last
    /// resetExcursion() (or since the model was made).
    double lowest() const { return lowest_; }
    double highest() const { return highest_; }
    void resetExcursion() { lowest_ = highest_ = position_; }

private:
    enum class Move
    {
        None,
        Continuous,
        Step,
        Cycle,
    };
    void startMove(Move move, bool closing);
    void halt();
    /// Moves the jaws to where the sample carries `setPoint`.
    void forceTo(float setPoint);
    /// Moves the jaws on by `seconds` at their speed, meeting the move's end,
    /// the reference switch and the hard stops on the way.
    void travel(double seconds);

    ModelHost& host_;
    double position_;
    double zeroOffset_ = 0.0;
    double forceOffset_ = 0.0;
    double speed_ = 0.0;
    double distance_ = 0.0;
    bool moving_ = false;
    bool closing_ = false;
    Move move_ = Move::None;
    double target_ = 0.0;
    double cycleEnds_[2] = {0.0, 0.0};
    bool broken_ = false;
    bool atHardStop_ = false;
    float sampleWidth_ = 0.0f;
    unsigned crashes_ = 0;
    unsigned turns_ = 0;
    unsigned stopsReceived_ = 0;
    unsigned reversals_ = 0;
    bool started_ = false;
    bool lastClosing_ = false;
    double lowest_;
    double highest_;
};

} // namespace QuorixSDK::sim
