// MotorCardModel: a motor card (codes 10500 to 10502, 10509 to 10511,
// 10522, 10535 to 10541): the drive of one axis — X, Y, Z, the vacuum
// valve, the tensile stage's jaw motor, and two further single axes.
//
// The card code decides the axis, and the axis decides the parameters of
// 0x0301 the drive listens to and the ControllerStatus bits it reports:
//
//     axis           codes          target  velocity  stop    stopped  min  max
//     X              10500, 10535   0x038C  0x0389    0x038F  43       41   42
//     Y              10501, 10536   0x038D  0x038A    0x0390  46       44   45
//     Z              10502, 10537   0x038E  0x038B    0x0391  49       47   48
//     valve          10510, 10539   0x0394  0x0393    -       -        7    8
//     tensile        10509, 10538   (below)                   49       47   48
//     10511          10511, 10540   as X (the box drives it with X's parameters)
//     10522          10522, 10541   none: it stands where it is
//
// Every axis also takes 0x03B6, the actual position: the axis's coordinate
// is set to the value (a move in progress goes on toward its target).  The
// parameter names no axis, so in a box with several motor cards every one
// of them takes it.
//
// A positioning axis moves whenever it receives its target: from its
// position toward the target (kept within its travel, data words 88 to 84)
// at its velocity (the magnitude, at most data word 64) in units per
// simulated second.  So the pair (target, velocity) starts a move, a target
// alone re-aims a move in progress, a velocity alone changes the speed.  A
// block with the stop parameter halts the axis at once, whatever else it
// carries (the library sends the target 0.0 with it).  A move at velocity 0
// does not start (noted).
//
// The tensile jaw motor reads its parameters otherwise: 0x03A6 is its speed
// and 0x03A5 its step (or cycle) distance; 0x03AF starts a continuous move,
// 0x03B0 a step of the distance, 0x03B1 a cycle back and forth over the
// distance, each with the direction as its value (1.0 toward the travel
// minimum, 0.0 toward the maximum); 0x03A9 stops it.  A continuous move runs
// to the end of the travel.  Force control (0x03AC to 0x03AE, 0x03A3) is not
// modelled: the jaws stand (noted).
//
// The valve follows the vacuum control: while it runs (0x0395 = 1.0) the
// valve is in auto mode and the box opens it fully (at its velocity, or
// kAutoValveSpeed while that is 0); when it stops (0.0) the box closes it
// and gives it back.  In auto mode a valve target of the application is
// ignored (noted).  The valve reports its position and status word in the
// status reply of a vacuum stage (value 28 and 27: bit 0 closed, 1 open, 2
// move done, 3 auto mode) and the ControllerStatus bits vacuumValveClosed
// and vacuumValveOpen.
//
// What the data block reports: the velocity maximum (64), the travel (84
// max, 88 min), the position (96) and the move status (144: 1 while the
// axis stands, 0 while it moves).  While an axis moves its motorStopped bit
// is clear; at either end of its travel its travel bit is set.
//
// A stalled axis (setStalled, or its slot in SimConfig::stalledMotorSlots)
// takes its commands but does not move: it never reaches its target and
// keeps reporting a move in progress until it is stopped.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

enum class MotorAxis
{
    X,
    Y,
    Z,
    Valve,
    Tensile,
    Motor10511,
    Motor10522,
};

class MotorCardModel : public OptionCardModel
{
public:
    MotorCardModel(ModelHost& host, uint16_t code, uint16_t slot);

    /// The drive's speed when the box moves the valve itself and no
    /// velocity was given, units per second.
    static constexpr float kAutoValveSpeed = 25.0f;

    void onParameters(std::span<const SimParameter> block) override;
    void advance(double seconds) override;
    void adjustStatus(uint64_t& status) const override;
    void adjustReadings(SimReadings& readings) const override;

    MotorAxis axis() const { return axis_; }
    /// Where the axis stands now (data word 96).
    double position() const { return position_; }
    double target() const { return target_; }
    /// The speed of the axis, units per second.
    double speed() const { return speed_; }
    bool moving() const { return moving_; }
    /// The valve in auto mode (the vacuum control drives it).
    bool autoMode() const { return autoMode_; }
    /// A stalled axis does not move, and does not finish its move either.
    void setStalled(bool stalled) { stalled_ = stalled; }
    bool stalled() const;

private:
    struct Limits
    {
        double min;
        double max;
        double maxSpeed;
    };
    Limits limits() const;
    /// Starts a move toward `target` (kept within the travel).
    void moveTo(double target);
    void halt();
    void setSpeed(float value);
    void tensileParameter(uint16_t id, float value);
    void valveAuto(bool on);
    /// Writes position and move status into the data block.
    void report();
    void noteOnce(bool& said, const char* text);

    const MotorAxis axis_;
    double position_ = 0.0;
    double target_ = 0.0;
    double speed_ = 0.0;
    bool moving_ = false;
    bool stalled_ = false;
    bool autoMode_ = false;
    // Tensile: the step or cycle distance; a cycle turns at its two ends.
    double distance_ = 0.0;
    bool cycling_ = false;
    double cycleEnds_[2] = {0.0, 0.0};
    bool saidForce_ = false;
    bool saidAuto_ = false;
};

} // namespace QuorixSDK::sim
