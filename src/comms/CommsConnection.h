// What a transport controller hands the threads of its connection.
//
// The transmit, receive and poll threads never see SerialController or
// USBController: they work against these small interfaces (and IReplySink),
// which the
// transport controllers implement (usually by returning `this` and their own
// port or device).  That keeps comms free of the controller layer.
//
//     class SerialController : public Controller, public ISerialConnection
//     {
//         IReplySink* replySink() override { return this; }
//         uint64_t connectionHandle() override { return handle(); }
//         serial::Serial* serialPort() override { return port_.get(); }
//     };
//
// Thread safety: the threads call these from their own platform threads
// while they run, so each implementation must be callable from any thread.
// The port or device object must stay valid until the threads using it have
// been stopped (the transport's close stops the threads first).
#pragma once

#include <cstdint>

namespace serial {
class Serial;
}

namespace QuorixSDK {

class IReplySink;
class HidDevice;

/// The transport a thread serves; picks its log texts.
enum class CommsTransport
{
    eUSB,
    eSerial,
};

class ICommsConnection
{
public:
    virtual ~ICommsConnection() = default;

    /// The controller the threads serve: complete replies go to its
    /// parseReply.  May be null (the threads then parse nothing).
    virtual IReplySink* replySink() = 0;
    /// The handle the connection manager holds for the controller, stamped
    /// on the error events of the threads; 0 while it is not registered.
    virtual uint64_t connectionHandle() = 0;
};

/// An RS-232 connection: the open port.
class ISerialConnection : public ICommsConnection
{
public:
    /// The port; null when there is none (every port call then counts as
    /// failed).
    virtual serial::Serial* serialPort() = 0;
};

/// A USB HID connection: the open device.
class IUsbConnection : public ICommsConnection
{
public:
    /// The device; null when there is none (every call then fails).
    virtual HidDevice* hidDevice() = 0;
};

/// The controller-family test the serial threads run at start-up: true only
/// when the library is initialised, the connection's controller is
/// registered (a non-zero handle) and its model code is 10014 or 10015 (the
/// C56 family).  A controller that is still opening therefore tests false.
bool isRegisteredC56Controller(ICommsConnection& connection) noexcept;

/// True for the model codes of the C56 family (10014, 10015).
constexpr bool isC56ModelCode(uint32_t model) noexcept
{
    return model == 10014 || model == 10015;
}

} // namespace QuorixSDK
