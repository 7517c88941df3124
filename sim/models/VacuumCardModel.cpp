/*
 * Simulates a vacuum card and the chamber pressure it controls. onParameter runs or stops the
 * control and takes set points. advance moves pressure_ toward the set point while running, or
 * toward the ambient reading otherwise, and report writes it to the gauge pressure word of the
 * data and third blocks. adjustStatus and adjustReadings pass that state on to the status and the
 * readings.
 */
#include "VacuumCardModel.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace QuorixSDK::sim {

namespace {

// The 10519 card has a third block; the others two.
constexpr std::array<CardBlock, 3> kBlocks{
    {{eCMDC5X_GETVACSLOTINFO1, 112}, {eCMDC5X_GETVACSLOTINFO2, 80}, {eCMDC5X_GETVACSLOTINFO3, 80}}};
constexpr uint16_t kThreeBlockCode = 10519;

constexpr size_t kCardSetting = 64; // information block
constexpr uint16_t kSetPoint = 0x0392;
constexpr uint16_t kRun = 0x0395;

// A gauge's record in its block: pressure, range, step, fitted flag.
constexpr size_t kGaugePressure = 64;
constexpr size_t kGaugeRange = 68;
constexpr size_t kGaugeStep = 72;
constexpr size_t kGaugeFitted = 76;

constexpr uint64_t kVacuumRampSetPoint = 1ull << 5;
constexpr uint64_t kVacuumCtrlStarted = 1ull << 6;
constexpr uint32_t kValveAuto = 1u << 3;

// Below this the logarithm has nothing left to do.
constexpr double kLowestPressure = 1e-6;

std::span<const CardBlock> blocksOf(uint16_t code)
{
    // The 10519 code gets all three blocks; every other code gets the first two.
    return std::span<const CardBlock>(kBlocks).first(code == kThreeBlockCode ? 3 : 2);
}

} // namespace

VacuumCardModel::VacuumCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"Vacuum", "QX Vacuum Card", blocksOf(code), 196, 2})
{
    pressure_ = ambient();
    putWord(kInfoBlock, kCardSetting, 1);
    putWord(kDataBlock, 0, 20101); // gauge code
    for (const size_t block : {kDataBlock, kThirdBlock}) {
        putFloat(block, kGaugeRange, 1.0f);
        putFloat(block, kGaugeStep, 0.5f);
        putWord(block, kGaugeFitted, 1);
    }
    report();
}

double VacuumCardModel::ambient() const
{
    const double configured = host().config().readings.vacuum;
    // A non-finite configured reading, or one at or below 1e-6 mbar, falls back to 1000 mbar.
    return std::isfinite(configured) && configured > kLowestPressure ? configured : 1000.0;
}

void VacuumCardModel::onParameter(uint16_t id, uint32_t bits)
{
    const float value = std::bit_cast<float>(bits);
    if (id == kRun) {
        // Any non-zero float, NaN included, runs the control; 0.0 or -0.0 stops it.
        running_ = value != 0.0f;
    } else if (id == kSetPoint) {
        // The bounds are inclusive; a rejected value is only noted, and setPoint_ keeps its old
        // value.
        if (std::isfinite(value) && value >= kMinSetPoint && value <= kMaxSetPoint) {
            setPoint_ = value;
        } else {
            char text[128];
            std::snprintf(text, sizeof text,
                          "vacuum card in slot %u: set point %g outside 0.0005 to 2000 mbar, "
                          "kept %g",
                          static_cast<unsigned>(slot()), static_cast<double>(value), setPoint_);
            host().note(text);
        }
    }
}

std::optional<std::vector<Command>> VacuumCardModel::handleCommand(const Command& request)
{
    if (request.command != eCMDC55_SETVACUUMVALUE) {
        return std::nullopt;
    }
    putWord(kInfoBlock, kCardSetting, request.param1);
    return std::vector<Command>{acknowledgement(request)};
}

void VacuumCardModel::advance(double seconds)
{
    const double goal = running_ ? setPoint_ : ambient();
    const double tau = running_ ? kPumpSeconds : kVentSeconds;
    // Works in the logarithm with both ends clamped to 1e-6, so the result does not depend on step
    // size: pumping from 1000 toward 10 mbar for 20 s gives 10·100^(e^-1) ≈ 54 mbar, and two 10 s
    // steps land on the same value.
    const double from = std::log(std::max(pressure_, kLowestPressure));
    const double to = std::log(std::max(goal, kLowestPressure));
    pressure_ = std::exp(to + (from - to) * std::exp(-seconds / tau));
    report();
}

bool VacuumCardModel::atSetPoint() const
{
    // Relative tolerance: with a 10 mbar set point, anything from 9.5 to 10.5 mbar counts as
    // reached.
    return std::fabs(pressure_ - setPoint_) <= kAtSetPoint * setPoint_;
}

void VacuumCardModel::report()
{
    putFloat(kDataBlock, kGaugePressure, static_cast<float>(pressure_));
    putFloat(kThirdBlock, kGaugePressure, static_cast<float>(pressure_));
}

void VacuumCardModel::adjustStatus(uint64_t& status) const
{
    // Only a running control adds bits, so the set-point bit never appears without the started
    // bit.
    if (running_) {
        status |= kVacuumCtrlStarted;
        if (atSetPoint()) {
            status |= kVacuumRampSetPoint;
        }
    }
}

void VacuumCardModel::adjustReadings(SimReadings& readings) const
{
    readings.vacuum = static_cast<float>(pressure_);
    if (running_) {
        readings.valveStatus |= kValveAuto;
    }
}

} // namespace QuorixSDK::sim
