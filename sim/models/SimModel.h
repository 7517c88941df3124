// SimModel: one family of a simulated box's behaviour — its stage, or one
// option card in one slot — as the wire-level dispatcher (SimController)
// asks it.
//
// The dispatcher hands every request that it does not answer itself to the
// models in turn: the stage first, then the cards in slot order.  The first
// model that owns the request answers it; a model that does not own it
// answers std::nullopt and the next one is asked.  Parameter blocks 0x0301
// are the box's shared memory of settings: the dispatcher stores each
// parameter and offers the whole block to every model (onParameters), as
// some parameters only mean something together — a motor's target and
// velocity start a move, its stop parameter beats a target in the same
// block.
//
// The stage lays out the status reply, but the cards change what it
// reports: a moving motor clears its axis's motorStopped bit, a vacuum card
// sets the chamber pressure.  Each model adds its part through adjustStatus
// and adjustReadings; the stage asks the host for the result (liveStatus,
// liveReadings), which runs every card's part over its own.
//
// What a model may reach of its box is ModelHost: the box's configuration
// (read at every use, so that a test may change it after construction), its
// bus devices, the simulated time, the note log and the cards' part of the
// status.
//
// Thread safety: none; SimController (and SimDevice above it) serialise.
#pragma once

#include "SimConfig.h"
#include "comms/Command.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

class ModelHost
{
public:
    virtual ~ModelHost() = default;
    virtual const SimConfig& config() const = 0;
    virtual bool hasDevice(SimBusDevice device) const = 0;
    /// Simulated seconds since the box was made.
    virtual double now() const = 0;
    /// Records a note of the model (an unmodelled layout, an ignored request).
    virtual void note(std::string text) = 0;
    /// The readings the status reply carries: the configured ones as the
    /// cards change them (SimModel::adjustReadings).
    virtual SimReadings liveReadings() const { return config().readings; }
    /// `status` as the cards change it (SimModel::adjustStatus).
    virtual uint64_t liveStatus(uint64_t status) const { return status; }

protected:
    ModelHost() = default;
    ModelHost(const ModelHost&) = default;
    ModelHost& operator=(const ModelHost&) = default;
};

/// One parameter of a 0x0301 block: its ID and its value as raw bits.
struct SimParameter
{
    uint16_t id;
    uint32_t bits;
};

class SimModel
{
public:
    virtual ~SimModel() = default;
    SimModel(const SimModel&) = delete;
    SimModel& operator=(const SimModel&) = delete;

    /// The replies to `request` when this model owns it (an empty list: it
    /// owns it and stays silent); std::nullopt when it does not.
    virtual std::optional<std::vector<Command>> handle(const Command& request) = 0;
    /// One parameter of a 0x0301 block, as raw bits.
    virtual void onParameter(uint16_t id, uint32_t bits)
    {
        (void)id;
        (void)bits;
    }
    /// A whole 0x0301 block, its parameters in block order.  By default
    /// each goes to onParameter.
    virtual void onParameters(std::span<const SimParameter> block)
    {
        for (const SimParameter& parameter : block) {
            onParameter(parameter.id, parameter.bits);
        }
    }
    /// Simulated time moves on by `seconds` (finite, above 0).
    virtual void advance(double seconds) { (void)seconds; }
    /// This model's part of the ControllerStatus reported now: the bits it
    /// sets or clears in `status`.
    virtual void adjustStatus(uint64_t& status) const { (void)status; }
    /// This model's part of the readings the status reply carries.
    virtual void adjustReadings(SimReadings& readings) const { (void)readings; }

protected:
    SimModel() = default;
};

/// An empty reply of the request's code with its arguments: how the box
/// acknowledges a command that carries no answer.
inline Command acknowledgement(const Command& request)
{
    return Command::make(request.command, request.param1, request.param2);
}

} // namespace QuorixSDK::sim
