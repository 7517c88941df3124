// VacuumCardModel: the vacuum card (codes 10504, 10517, 10519, 10520; the
// 10519 card has a third block, read by 0x04E9) and the chamber it pumps.
//
// It reports its details, the card setting (information byte 64) and its
// gauges: the gauge code 20101 (data byte 0) and, per gauge, a record of
// three words — the pressure in mbar, then the gauge's range and step —
// with its fitted flag after it: gauge 1 at data bytes 64 to 76, gauge 2
// (10519 only) at bytes 64 to 76 of the third block.  Both gauges read the
// one chamber.
//
// The vacuum control: 0x0392 is the set point (mbar), 0x0395 runs the
// control (1.0) or stops it (0.0).  While it runs the controller has the
// valve in auto mode and the pressure falls from where it is toward the set
// point; stopped, the chamber vents back toward the ambient pressure (the
// configured vacuum reading, SimReadings::vacuum, ~1000 mbar).  Pressure
// spans decades, so it approaches its goal in the logarithm: ln p moves
// toward ln goal with the time constant kPumpSeconds (pumping) or
// kVentSeconds (venting), step-size independent.  A set point outside 0.0005
// to 2000 mbar (or not a number) is not taken (noted): the box keeps the
// one it had.
//
// The card setting (information word 64) is what the last 0x0309 carried
// in its param1; the command is acknowledged.
//
// What the box reports while the control runs: the ControllerStatus bits
// vacuumCtrlStarted and, within kAtSetPoint of the set point,
// vacuumRampSetPoint; the valve status word of a vacuum stage gets its auto
// mode bit 3; the vacuum reading of the stage's status reply is the
// chamber's pressure.  Several vacuum cards read the same chamber and agree.
//
// Thread safety: none; the owner serialises.
#pragma once

#include "OptionCardModel.h"

namespace QuorixSDK::sim {

class VacuumCardModel : public OptionCardModel
{
public:
    VacuumCardModel(ModelHost& host, uint16_t code, uint16_t slot);

    static constexpr double kPumpSeconds = 20.0;
    static constexpr double kVentSeconds = 10.0;
    /// Relative distance from the set point that counts as reached.
    static constexpr double kAtSetPoint = 0.05;
    static constexpr float kMinSetPoint = 0.0005f;
    static constexpr float kMaxSetPoint = 2000.0f;

    void onParameter(uint16_t id, uint32_t bits) override;
    void advance(double seconds) override;
    void adjustStatus(uint64_t& status) const override;
    void adjustReadings(SimReadings& readings) const override;

    /// The chamber pressure, mbar.
    double pressure() const { return pressure_; }
    double setPoint() const { return setPoint_; }
    bool running() const { return running_; }

protected:
    std::optional<std::vector<Command>> handleCommand(const Command& request) override;

private:
    double ambient() const;
    bool atSetPoint() const;
    void report();

    double pressure_;
    double setPoint_ = 10.0;
    bool running_ = false;
};

} // namespace QuorixSDK::sim
