#include "ThermalModel.h"

#include <algorithm>
#include <cmath>

namespace QuorixSDK::sim {

namespace {
// Integration step: the ramp itself is exact, the step only matters for the
// exponential parts (relaxation, pump-limited cooling).
constexpr double kMaxStep = 0.1; // seconds
constexpr double kMinRampRate = 0.01;
} // namespace

ThermalModel::ThermalModel(const ThermalParams& params)
    : params_(params), temperature_(params.ambient), limit_(params.ambient)
{}

void ThermalModel::setRampRate(float rate)
{
    if (std::isnan(rate)) {
        return;
    }
    rampRate_ = std::clamp(rate, static_cast<float>(kMinRampRate), params_.maxRampRate);
}

void ThermalModel::setLimit(float limit)
{
    if (std::isnan(limit)) {
        return;
    }
    limit_ = std::clamp(limit, params_.minTemp, params_.maxTemp);
    atLimit_ = false;
}

void ThermalModel::start()
{
    if (!running_) {
        running_ = true;
        atLimit_ = false;
    }
}

void ThermalModel::stop()
{
    running_ = false;
    atLimit_ = false;
    voltage_ = current_ = 0.0f;
    if (lnpAuto_) {
        lnpSpeed_ = 0.0f;
    }
}

void ThermalModel::setLnpCommand(float speed)
{
    if (std::isnan(speed)) {
        return;
    }
    if (speed >= kLnpAuto) {
        lnpAuto_ = true;
        lnpManual_ = 0.0f;
    } else {
        lnpAuto_ = false;
        lnpManual_ = std::clamp(speed, 0.0f, 100.0f);
    }
    if (!params_.lnpFitted) {
        lnpManual_ = 0.0f;
    }
    lnpSpeed_ = lnpAuto_ ? lnpSpeed_ : lnpManual_;
}

void ThermalModel::setTemperature(float temperature)
{
    if (!std::isnan(temperature)) {
        temperature_ = temperature;
        atLimit_ = false;
    }
}

void ThermalModel::advance(double seconds)
{
    while (seconds > 0.0) {
        const double dt = std::min(seconds, kMaxStep);
        step(dt);
        seconds -= dt;
    }
}

void ThermalModel::step(double dt)
{
    const double minutes = dt / 60.0;
    const double ambient = params_.ambient;
    const double natural = kNaturalCooling * (temperature_ - ambient); // deg/min, >0 above ambient
    const bool pump = params_.lnpFitted;

    if (!running_) {
        // Relax towards ambient; a manually run pump pulls further down.
        double cooling = natural + (pump ? kLnpCoolingRate * lnpManual_ / 100.0 : 0.0);
        temperature_ -= cooling * minutes;
        if (!pump || lnpManual_ == 0.0f) {
            // Never overshoot ambient by relaxation alone.
            if ((natural > 0 && temperature_ < ambient) ||
                (natural < 0 && temperature_ > ambient)) {
                temperature_ = ambient;
            }
        }
        lnpSpeed_ = pump ? lnpManual_ : 0.0f;
        voltage_ = current_ = 0.0f;
        return;
    }

    const double target = limit_;
    const double rate = rampRate_;
    if (atLimit_ || std::fabs(temperature_ - target) < 1e-9) {
        atLimit_ = true;
        temperature_ = target;
        // Holding below ambient needs the pump to balance the heat leak in.
        double holdCooling = -natural; // deg/min of cooling needed, >0 below ambient
        if (pump && lnpAuto_) {
            lnpSpeed_ =
                static_cast<float>(std::clamp(holdCooling / kLnpCoolingRate * 100.0, 0.0, 100.0));
        } else {
            lnpSpeed_ = pump ? lnpManual_ : 0.0f;
        }
        if (holdCooling > 0 && !(pump && (lnpAuto_ || lnpManual_ > 0))) {
            // No pump to hold it: it drifts up towards ambient.
            atLimit_ = false;
            temperature_ += holdCooling * minutes;
        }
        updateElectrics(0.0);
        return;
    }

    if (temperature_ < target) {
        // The heater ramps at the programmed rate.
        temperature_ = std::min(target, temperature_ + rate * minutes);
        lnpSpeed_ = (pump && !lnpAuto_) ? lnpManual_ : 0.0f;
        updateElectrics(rate);
    } else {
        // Cooling: the stage's own loss plus whatever the pump adds, never
        // faster than the programmed rate.
        double pumpShare = 0.0;
        if (pump && lnpAuto_) {
            pumpShare = std::clamp((rate - std::max(natural, 0.0)) / kLnpCoolingRate, 0.0, 1.0);
        } else if (pump) {
            pumpShare = lnpManual_ / 100.0;
        }
        const double available = std::max(natural, 0.0) + pumpShare * kLnpCoolingRate;
        const double cooling = std::min(rate, available);
        temperature_ = std::max(target, temperature_ - cooling * minutes);
        lnpSpeed_ = pump ? static_cast<float>(pumpShare * 100.0) : 0.0f;
        updateElectrics(0.0);
    }
    if (std::fabs(temperature_ - target) < 1e-9) {
        temperature_ = target;
        atLimit_ = true;
    }
}

void ThermalModel::updateElectrics(double heatingRatePerMinute)
{
    const double loss = std::max(0.0, kLossWattsPerDegree * (temperature_ - params_.ambient));
    const double power = loss + kHeatCapacity * heatingRatePerMinute / 60.0;
    const double volts = std::min(kSupplyVolts, std::sqrt(power * kHeaterOhms));
    voltage_ = static_cast<float>(volts);
    current_ = static_cast<float>(volts / kHeaterOhms);
}

} // namespace QuorixSDK::sim
