// What a connection's threads need from the controller they serve, owned by
// comms so that comms depends on nothing above it.
//
//  - IReplySink: the receive thread hands each reassembled reply to
//    parseReply; the serial threads read the controller's model code at
//    start-up.
//  - IPollTarget: the poll thread queues the status request through it.
//
// The controller layer implements both (IController derives from
// IPollTarget); tests of comms implement them with fakes.
//
// Thread safety: every operation is called from the connection's own threads
// while they run and must be callable from any thread; parseReply is called
// by the receive thread only, one reply at a time.
#pragma once

#include <cstdint>

namespace QuorixSDK {

struct Command;

/// What a controller's transport code answers (IPollTarget::type()).  Note
/// the order differs from CommsType (where serial is 1).
inline constexpr std::uint32_t kControllerTransportUSB = 1;
inline constexpr std::uint32_t kControllerTransportSerial = 2;

class IReplySink
{
public:
    /// Takes one reassembled reply (null is ignored); the reply is only read
    /// during the call.  Thread-safe: the receive thread only.
    virtual void parseReply(const Command* reply) = 0;
    /// The controller's model code from its identification reply (0 before
    /// one arrived).  Thread-safe: yes.
    virtual std::uint32_t controllerModel() = 0;

    virtual ~IReplySink() = default;

    IReplySink(const IReplySink&) = delete;
    IReplySink& operator=(const IReplySink&) = delete;

protected:
    IReplySink() = default;
};

class IPollTarget : public IReplySink
{
public:
    /// Queues a command for the transmit thread and returns at once.
    virtual void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                             std::uint16_t param2, const void* data, bool expectReply) = 0;
    /// True when a command with this code waits in the transmit queue.
    virtual bool CommandExist(std::uint16_t command) = 0;
    /// kControllerTransportUSB or kControllerTransportSerial.
    virtual std::uint32_t type() = 0;

protected:
    IPollTarget() = default;
};

} // namespace QuorixSDK
