#include "ThermalModel.h"

#include <algorithm>
#include <cmath>

namespace QuorixSDK::sim {

namespace {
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
    if (std::isfinite(temperature)) {
        temperature_ = temperature;
        atLimit_ = false;
    }
}

void ThermalModel::advance(double seconds)
{
    if (!(seconds > 0.0)) {
        return; // zero, negative or NaN
    }
    // Every phase is solved in closed form, so a call costs the same for a
    // millisecond as for a year (or an infinite time, which settles the
    // stage).  A phase ends on the call's time or on a boundary where the
    // next phase starts; phases only follow each other in one direction, so
    // the guard is never reached.
    double minutes = seconds / 60.0;
    for (int phase = 0; phase < 8; ++phase) {
        const double used = running_ ? runPhase(minutes) : idlePhase(minutes);
        if (!(used < minutes)) {
            break;
        }
        minutes -= used;
    }
    updateOutputs();
}

double ThermalModel::pumpCooling() const
{
    if (!params_.lnpFitted) {
        return 0.0;
    }
    return lnpAuto_ ? kLnpCoolingRate : kLnpCoolingRate * lnpManual_ / 100.0;
}

double ThermalModel::idlePhase(double minutes)
{
    // dT/dt = -k (T - ambient) - pump: an exponential towards the balance of
    // the stage's loss and the pump, never below the stage's minimum.
    const double k = kNaturalCooling;
    const double start = temperature_;
    const double balance = params_.ambient - pumpCooling() / k;
    temperature_ = balance + (start - balance) * std::exp(-k * minutes);
    temperature_ = std::max(temperature_, std::min(start, static_cast<double>(params_.minTemp)));
    return minutes;
}

double ThermalModel::runPhase(double minutes)
{
    const double target = limit_;
    const double rate = rampRate_;
    const double pump = pumpCooling();

    if (atLimit_ || std::fabs(temperature_ - target) < 1e-9) {
        temperature_ = target;
        atLimit_ = true;
        // Held below ambient only by a pump that runs; without one the stage
        // warms up from the limit (the cooling phase, with nothing to cool).
        if (target < params_.ambient && pump == 0.0) {
            atLimit_ = false;
            return coolingPhase(minutes, target, rate, pump);
        }
        return minutes; // a hold does not change with time
    }
    if (temperature_ < target) {
        // The heater ramps at the programmed rate, exactly.
        const double toLimit = (target - temperature_) / rate;
        if (minutes < toLimit) {
            temperature_ += rate * minutes;
            return minutes;
        }
        temperature_ = target;
        atLimit_ = true;
        return toLimit;
    }
    return coolingPhase(minutes, target, rate, pump);
}

double ThermalModel::coolingPhase(double minutes, double target, double rate, double pump)
{
    // Cooling, never faster than the programmed rate:
    //   at or above ambient: min(rate, k (T - ambient) + pump);
    //   below ambient with a pump: min(rate, pump) (the pump beats the leak);
    //   below ambient without one: k (T - ambient) < 0, the stage warms.
    // Each piece is linear or exponential; the phase ends where the piece
    // does (the limit, ambient, or where the loss falls below the rate).
    const double ambient = params_.ambient;
    const double k = kNaturalCooling;
    const double t0 = temperature_;
    auto finish = [&](double temperature, double used) {
        temperature_ = temperature;
        if (std::fabs(temperature_ - target) < 1e-9) {
            temperature_ = target;
            atLimit_ = true;
        }
        return used;
    };
    auto linear = [&](double speed, double stop) {
        const double needed = (t0 - stop) / speed;
        return minutes < needed ? finish(t0 - speed * minutes, minutes) : finish(stop, needed);
    };

    if (pump > 0.0 && t0 <= ambient) {
        return linear(std::min(rate, pump), target);
    }
    if (k * (t0 - ambient) + pump > rate) {
        // Loss and pump together could go faster: the rate limits, down to
        // where they no longer can.
        return linear(rate, std::max(target, ambient + (rate - pump) / k));
    }
    // Exponential towards the balance of loss and pump; with a pump it
    // passes ambient, where the constant piece above takes over.
    const double balance = ambient - pump / k;
    const double stop = pump > 0.0 ? std::max(target, ambient) : target;
    if (balance < stop && t0 > stop) {
        const double needed = std::log((t0 - balance) / (stop - balance)) / k;
        if (minutes >= needed) {
            return finish(stop, needed);
        }
    }
    return finish(balance + (t0 - balance) * std::exp(-k * minutes), minutes);
}

void ThermalModel::updateOutputs()
{
    const bool pump = params_.lnpFitted;
    if (!running_) {
        lnpSpeed_ = pump ? lnpManual_ : 0.0f;
        voltage_ = current_ = 0.0f;
        return;
    }
    const double target = limit_;
    const double natural = kNaturalCooling * (temperature_ - params_.ambient);
    if (atLimit_) {
        // Holding below ambient needs the pump to balance the heat leak in.
        const double holdCooling = -natural;
        if (pump && lnpAuto_) {
            lnpSpeed_ =
                static_cast<float>(std::clamp(holdCooling / kLnpCoolingRate * 100.0, 0.0, 100.0));
        } else {
            lnpSpeed_ = pump ? lnpManual_ : 0.0f;
        }
        updateElectrics(0.0);
    } else if (temperature_ < target) {
        lnpSpeed_ = (pump && !lnpAuto_) ? lnpManual_ : 0.0f;
        updateElectrics(rampRate_);
    } else {
        double pumpShare = 0.0;
        if (pump && lnpAuto_) {
            pumpShare =
                std::clamp((rampRate_ - std::max(natural, 0.0)) / kLnpCoolingRate, 0.0, 1.0);
        } else if (pump) {
            pumpShare = lnpManual_ / 100.0;
        }
        lnpSpeed_ = pump ? static_cast<float>(pumpShare * 100.0) : 0.0f;
        updateElectrics(0.0);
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
