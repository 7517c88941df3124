// SerialSim: a simulated box on an RS-232 line, as a pseudo-terminal.
//
// The simulator owns the master side; the library opens the slave path as
// its serial port:
//
//     SerialSim sim(SimConfig::forKind(SimKind::Standard));
//     ASSERT_TRUE(sim.ok()) << sim.error();
//     open a serial connection on sim.portPath() ...
//     sim.device().wireLog().waitForCount(WireEvent::Request, 0x0300, 1, 5s);
//
// The box behaves like one on a line:
//   - it starts off line and ignores everything until the two bytes 0xF9 0x0D
//     arrive (the host sends them at 19200 baud; the line speed seen then is
//     logged with the handshake); from then on it reads 64-byte frames;
//   - the two bytes are honoured again wherever a frame would start, so a
//     host that closes and reopens the port starts a new session;
//   - a frame left incomplete for the frame timeout is dropped, as a box
//     with an inter-frame timeout would;
//   - it notices line-speed changes through the terminal settings of the
//     master, which report the slave's, and logs them.
// It keeps a slave descriptor of its own open, so the library can close and
// reopen the port without the master seeing a hang-up, and puts the line
// into raw mode before anyone opens it.
//
// One thread per simulator waits in poll() on the master and a wake-up
// descriptor; it wakes for input, for a reply that falls due, for room to
// write, and for requests (unplug, stop).  No polling loop.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include "SimDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK::sim {

struct SerialSimOptions
{
    /// When not empty, a symbolic link at this path points at the current
    /// slave (it follows a replug); removed when the simulator ends.
    std::string linkPath;
    /// A partly received frame is dropped after this long without a byte.
    std::chrono::milliseconds frameTimeout{250};
    /// false: the box is on line from the start (no handshake needed).
    bool requireHandshake = true;
};

class SerialSim
{
public:
    explicit SerialSim(SimConfig config, SerialSimOptions options = {});
    /// Stops the thread, closes the pseudo-terminal and removes the link.
    ~SerialSim();

    SerialSim(const SerialSim&) = delete;
    SerialSim& operator=(const SerialSim&) = delete;

    /// True when the pseudo-terminal and the thread are up.
    bool ok() const;
    /// Why not, when !ok().
    std::string error() const;

    /// The slave device of the current pseudo-terminal (/dev/pts/N).
    std::string slavePath() const;
    /// What the library should open: the link when one was asked for,
    /// otherwise the slave path.
    std::string portPath() const;

    SimDevice& device() { return device_; }

    /// Pulls the cable: closes the master, so the host's port reports a
    /// hang-up.  The box goes off line.
    void unplug();
    /// Plugs a new cable: a new pseudo-terminal (a new slave path; the link,
    /// if any, follows).  False when it cannot be created.
    bool replug();
    bool plugged() const;

    /// The box has seen the handshake and reads frames.
    bool online() const { return online_.load(); }
    /// Handshakes seen so far.
    unsigned handshakes() const { return handshakes_.load(); }
    /// Line speed the terminal settings showed last, in baud.
    uint32_t lineSpeed() const { return lineSpeed_.load(); }

private:
    bool openTerminal(std::string& error); // sim thread or constructor
    void closeTerminal();
    void run();
    void runOnThread(std::function<void()> task);
    void wake();
    void onBytes(const uint8_t* bytes, size_t n);
    void onFrameByte(uint8_t byte);
    void sampleSpeed();
    void flushOutput();
    void logEvent(WireEvent event, uint32_t baud, std::string note);

    SimDevice device_;
    const SerialSimOptions options_;

    mutable std::mutex stateLock_; // paths, error, plugged
    std::string slavePath_;
    std::string error_;
    bool plugged_ = false;

    int master_ = -1;   // sim thread only (after construction)
    int ownSlave_ = -1; // sim thread only
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex taskLock_;
    std::condition_variable taskDone_;
    std::vector<std::function<void()>> tasks_;
    uint64_t tasksPosted_ = 0;
    uint64_t tasksRun_ = 0;

    // Line state, sim thread only.
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> pendingOut_;
    bool sawF9_ = false;
    std::chrono::steady_clock::time_point lastByte_;
    std::atomic<bool> online_{false};
    std::atomic<unsigned> handshakes_{0};
    std::atomic<uint32_t> lineSpeed_{0};
};

} // namespace QuorixSDK::sim
