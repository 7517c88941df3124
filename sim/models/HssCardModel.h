// HssCardModel: the shear cell card (codes 10513, 10533) — the drive of a
// shear cell: a gap motor that sets the distance between the two plates and
// a rotation motor that turns the lower plate.
//
// It reports its details and its drive (the drive's details fit in its
// 172-byte information block), and the limits of its data block: rotation
// velocity (20 max, 24 min), the largest gap a run may ask for (56) and a
// second pair of limits (72, 76).
//
// The drive listens to these parameters of 0x0301 (all floats):
//
//     0x03BA  run mode: 0 steady shear, 1 shear to a strain, 2 oscillation,
//             3 gap only; a block carrying it starts a run (below)
//     0x03BB  gap target: the gap moves there at the gap velocity
//     0x03BC  gap velocity, um/s; 0 halts the gap where it stands
//     0x03BD  strain, 0x03BE shear rate, 0x03BF frequency (the run's)
//     0x03C0  direction: 1.0 one way, 0.0 the other
//     0x03C1  rotation velocity, turns/s (signed: a jog); 0 halts the
//             rotation and ends a run
//     0x03C2  motor torque (kept, reported by motorTorque())
//     0x03C3  reference move: gap to the reference switch, rotation stops
//     0x03C4  calibration start, 0x03C6 calibration end: the end halts an
//             override move where it stands
//     0x03C5  gap override: the gap moves toward the value at the gap
//             velocity, past the run limits, to the end of its travel
//
// A run turns the plate from the rate: steady shear at rate x gap / 7500
// turns/s until stopped; shear to a strain stops by itself once rate x time
// has reached the strain; oscillation swings the plate at the frequency
// (reporting it moving) until stopped; gap only turns nothing.  Each run
// also moves the gap to the run's gap.
//
// The gap travels between 0 (the lower plate's zero-limit switch) and
// kGapTravel; the reference switch sits at kReferenceGap.  The status bits
// hssRotMotorStopped (52), hssGapMotorStopped (53), hssLidOn (54, the lid
// is always closed), hssRefLimit (55) and hssZeroLimit (56) come from the
// drive, and the measured gap goes into the readings (shearGap) for the
// stage's status reply.  A sensor calibration therefore ends on its own: a
// type 0 override drives down to the zero limit, a type 1 or 2 override up
// past the gap the library watches for.
//
// A box drives its shear cell from the first shear cell card in slot order;
// a second card reports its blocks but drives nothing and sets no bits.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class HssCardModel : public OptionCardModel
{
public:
    HssCardModel(ModelHost& host, uint16_t code, uint16_t slot);

    static constexpr double kGapTravel = 3000.0;
    static constexpr double kReferenceGap = 1000.0;
    static constexpr double kStartGap = 1000.0;

    void onParameters(std::span<const SimParameter> block) override;
    void advance(double seconds) override;
    void adjustStatus(uint64_t& status) const override;
    void adjustReadings(SimReadings& readings) const override;

    /// True when this card drives the shear cell (the first shear cell card).
    bool drives() const;
    double gap() const { return gap_; }
    double gapTarget() const { return gapTarget_; }
    bool gapMoving() const { return gapMoving_; }
    /// Turns per second now (signed); 0 while the plate stands.
    double rotationVelocity() const { return rotating_ ? rotationVelocity_ : 0.0; }
    bool rotating() const { return rotating_; }
    /// Run mode 0 to 3 of the run in progress; -1 without a run.
    int runMode() const { return running_ ? runMode_ : -1; }
    float motorTorque() const { return torque_; }
    bool calibrating() const { return calibrating_; }

private:
    void moveGap(double target);
    void startRun();
    void stopRotation();

    double gap_ = kStartGap;
    double gapTarget_ = kStartGap;
    double gapVelocity_ = 300.0;
    bool gapMoving_ = false;
    bool rotating_ = false;
    double rotationVelocity_ = 0.0;
    bool running_ = false;
    int runMode_ = 0;
    double runTime_ = 0.0;
    float runGap_ = 0.0f;
    float strain_ = 0.0f;
    float rate_ = 0.0f;
    float frequency_ = 0.0f;
    bool direction_ = false;
    float torque_ = 0.0f;
    bool calibrating_ = false;
};

} // namespace QuorixSDK::sim
