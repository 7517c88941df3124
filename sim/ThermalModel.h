// ThermalModel: heater program 1 of a simulated temperature stage.
//
// A program ramps the heater temperature towards its limit at its ramp rate
// (degrees C per minute) and then holds it there.  Heating is limited only by
// the ramp rate; cooling by the stage's loss to ambient unless a liquid
// nitrogen pump is fitted, which adds cooling and is what lets a stage go or
// stay below ambient (without one, a stage below ambient warms towards it).
// Without a running program the stage relaxes towards ambient, or towards
// where a manually run pump balances its loss, never below the stage's
// minimum.  The electrical readings follow from the power the heater needs.
//
// Time is injected: advance(seconds) moves the model on; nothing here reads a
// clock, so a ramp of an hour is a test of a microsecond.  Each phase (ramp,
// hold, relaxation, cooling) is solved in closed form, so a call costs the
// same whatever time it covers: a simulator run at a huge time scale, or
// asked to advance by an infinite time, settles the stage at once.
//
// Thread safety: none; the owner (SimController) serialises access.
#pragma once

#include <cstdint>

namespace QuorixSDK::sim {

struct ThermalParams
{
    float ambient = 25.0f;
    float minTemp = -196.0f;
    float maxTemp = 600.0f;
    float maxRampRate = 150.0f; ///< degrees C per minute
    bool lnpFitted = false;
};

class ThermalModel
{
public:
    /// Relaxation of an idle stage towards ambient: fraction of the
    /// difference per minute.
    static constexpr double kNaturalCooling = 0.2;
    /// Cooling a pump adds at full speed, degrees C per minute.
    static constexpr double kLnpCoolingRate = 100.0;
    /// Heat loss to ambient (W per degree C), heat capacity (J per degree C)
    /// and heater resistance (ohm); the supply limits the voltage.
    static constexpr double kLossWattsPerDegree = 0.05;
    static constexpr double kHeatCapacity = 20.0;
    static constexpr double kHeaterOhms = 8.0;
    static constexpr double kSupplyVolts = 24.0;
    /// The LNP speed that asks the pump to run itself.
    static constexpr float kLnpAuto = 255.0f;

    explicit ThermalModel(const ThermalParams& params = {});

    /// Ramp rate in degrees C per minute, clamped to [0.01, maximum].  A NaN
    /// is ignored.  Takes effect at once on a running program.
    void setRampRate(float rate);
    /// Target temperature, clamped to the stage's range; NaN ignored.
    void setLimit(float limit);
    /// Starts the program (ramp towards the limit); a running program
    /// carries on.
    void start();
    /// Stops the program; the stage relaxes towards ambient.
    void stop();
    /// LNP speed command: 0 to 100 manual, 255 automatic.
    void setLnpCommand(float speed);
    /// Moves the model on by the given simulated time (zero, negative or NaN:
    /// nothing; infinite: to where the stage settles).  Bounded work.
    void advance(double seconds);
    /// Puts the stage at a temperature (a test's starting point); a value
    /// that is not finite is ignored.
    void setTemperature(float temperature);

    float temperature() const { return static_cast<float>(temperature_); }
    float rampRate() const { return rampRate_; }
    float limit() const { return limit_; }
    bool running() const { return running_; }
    /// The program has reached its limit and holds it.
    bool atLimit() const { return running_ && atLimit_; }
    float voltage() const { return voltage_; }
    float current() const { return current_; }
    /// Reported pump speed 0 to 100.
    float lnpSpeed() const { return lnpSpeed_; }
    bool lnpAuto() const { return lnpAuto_; }

private:
    /// One phase of the program, at most `minutes` long; answers the
    /// minutes it took (the phase ends early where the next one starts).
    double idlePhase(double minutes);
    double runPhase(double minutes);
    double coolingPhase(double minutes, double target, double rate, double pump);
    /// Cooling the pump adds now, degrees C per minute.
    double pumpCooling() const;
    /// Pump speed and electrical readings for the state reached.
    void updateOutputs();
    void updateElectrics(double heatingRatePerMinute);

    ThermalParams params_;
    double temperature_;
    float rampRate_ = 10.0f;
    float limit_;
    bool running_ = false;
    bool atLimit_ = false;
    bool lnpAuto_ = false;
    float lnpManual_ = 0.0f;
    float voltage_ = 0.0f;
    float current_ = 0.0f;
    float lnpSpeed_ = 0.0f;
};

} // namespace QuorixSDK::sim
