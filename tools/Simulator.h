// Simulator: a simulated controller box inside the tool's own process, on a
// pseudo-terminal that the library opens as a serial port (`--simulate`).
//
// The box is the simulator library's SerialSim; the tool reaches it only
// through the C API like any serial controller.  The simulator links its own
// static copy of the packet codec; it shares no state with libQuorixSDK.
//
// Thread safety: construct and destroy on the main thread; the box runs on
// its own thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace QuorixSDK::sim {
class SerialSim;
}

namespace quorix_tool {

class Simulator
{
public:
    /// `spec`: empty (a standard box), a box kind (standard, crx170,
    /// plunger), a profile (vacuum-stage: a stage with its cards), or a
    /// stage group by number or name (vacuum, 4, peltier, ...).  The imaging station is not
    /// offered: the library reaches it over USB only, and the simulated box sits on a serial line.
    /// `speed`: simulated seconds per real second.  `cards`: "SLOT=CODE" placements (checkCard),
    /// after the kind's own cards.
    Simulator(const std::string& spec, double speed, const std::vector<std::string>& cards = {});
    ~Simulator();

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Empty when the box runs, else why not.
    const std::string& error() const { return error_; }
    /// The serial port to open.
    std::string portPath() const;
    /// "standard controller, stage group 0 (Standard)" for the notice line.
    const std::string& description() const { return description_; }

    /// Empty when `spec` names a box the simulator can make, else why not.
    static std::string checkSpec(const std::string& spec);
    /// What --simulate=GROUP may name, for the help: a stage group, a box
    /// kind, or one of the simulator's ready-made boxes, listed from its
    /// profile table so that a new profile needs no edit here.
    static std::string boxNames();
    /// Empty when `placement` ("3=10505", "1=vto") puts a card into a slot,
    /// else why not.
    static std::string checkCard(const std::string& placement);

private:
    std::unique_ptr<QuorixSDK::sim::SerialSim> sim_;
    std::string error_;
    std::string description_;
};

} // namespace quorix_tool
