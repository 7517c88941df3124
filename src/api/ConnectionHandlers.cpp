// Opening and closing connections: a CommsInfo becomes a registered, running
// controller, and a handle becomes nothing again.  Both write every step to
// the runtime log, so that the log tells the story of each connection, and
// post the connected and disconnected events (queued only: the callbacks run
// on the event thread, never inside these calls).
#include "api/Handlers.h"

#include "comms/CallbackSystem.h"
#include "controller/ConnectionManager.h"
#include "controller/SerialController.h"
#include "controller/USBController.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <atomic>
#include <memory>
#include <new>

namespace QuorixSDK {

namespace {

// The runtime log, when it exists.  Every line of this file is written
// through these, with constant formats only.
#define QX_API_LOG(kind, ...)                                                                      \
    do {                                                                                           \
        if (Log* qxLog = Log::getInstance())                                                       \
            qxLog->kind(__VA_ARGS__);                                                              \
    } while (0)
#define QX_API_INFO(...) QX_API_LOG(writeInformation, __VA_ARGS__)
#define QX_API_WARNING(...) QX_API_LOG(writeWarning, __VA_ARGS__)
#define QX_API_ERROR(...) QX_API_LOG(writeError, __VA_ARGS__)

/// Lines written only above logging level 0.
void traceLine(const char* text)
{
    if (LoggingLevel() > 0)
        QX_API_INFO("%s", text);
}

/// One transport's texts (error texts without their " [file, line n]") and
/// way of making its controller.
struct Transport
{
    const char* creationFailed;
    const char* created;
    const char* openFailed;
    ControllerOwner (*create)() noexcept;
    bool usb;
};

// A controller that cannot be made — no memory, or a constructor that throws
// — is a creation failure, reported as such, never an exception.
ControllerOwner createSerial() noexcept
{
    try {
        auto* controller = new (std::nothrow) SerialController();
        if (controller != nullptr) {
            if (SerialLoopbackTesting())
                controller->enableLoopbackTesting();
            else
                controller->disableLoopbackTesting();
        }
        return ControllerOwner(controller);
    } catch (...) {
        return nullptr;
    }
}

ControllerOwner createUSB() noexcept
{
    try {
        return ControllerOwner(new (std::nothrow) USBController());
    } catch (...) {
        return nullptr;
    }
}

const Transport kSerial = {
    "Failed to create a Serial controller instance.",
    "Created a Serial controller instance, attempting opening connection to device.",
    "Failed to establish a valid connection to the Serial device, closing connection.",
    &createSerial,
    false,
};

const Transport kUSB = {
    "Failed to create a USB controller instance.",
    "Created a USB controller instance, attempting opening connection to device.",
    "Failed to establish a valid connection to the USB device, closing connection.",
    &createUSB,
    true,
};

// The replaceable steps of opening (see OpenSeams); null: the library's own.
std::atomic<decltype(OpenSeams::create)> gCreateSeam{nullptr};
std::atomic<decltype(OpenSeams::registerConnection)> gRegisterSeam{nullptr};

ControllerOwner createController(const Transport& transport) noexcept
{
    if (auto create = gCreateSeam.load()) {
        try {
            return create(transport.usb ? eCommsTypeUSB : eCommsTypeSerial);
        } catch (...) {
            return nullptr;
        }
    }
    return transport.create();
}

std::uint64_t registerController(ControllerOwner& controller, const CommsInfo* info,
                                 const USBDeviceInfo* device) noexcept
{
    if (auto registerConnection = gRegisterSeam.load()) {
        try {
            return registerConnection(controller, info, device);
        } catch (...) {
            return 0;
        }
    }
    ConnectionManager* manager = ConnectionManager::getInstance();
    return manager != nullptr ? manager->registerConnection(controller, info, device) : 0;
}

void notInitialised()
{
    QUORIX_LOG_ERROR("Library was not initialised." QUORIX_AT);
    QX_API_INFO("Please call the 'quorixInitialiseSDK' function before attempting to open a "
                "connection to a device.");
    PrintTechnicalSupportMessage();
    CallbackSystem::postErrorEvent(0, eSDKErrorNotInitialised);
}

void noCommsInfo()
{
    QUORIX_LOG_ERROR("The CommsInfo structure passed was NULL." QUORIX_AT);
    QX_API_WARNING("Cannot open a connection to a device if no connection information is passed.");
    static const char* const kAdvice[] = {
        "Please populate a valid instance of the CommsInfo structure using",
        "an appropriate helper function before attempting to open a connection:",
        "",
        " - For USB connections please call 'quorixInitialiseUSBCommsInfo'",
        "",
        " - For Serial connections please call 'quorixInitialiseSerialCommsInfo'",
        "",
    };
    for (const char* line : kAdvice)
        QX_API_INFO("%s", line);
    CallbackSystem::postErrorEvent(0, eSDKErrorNoCommsInfo);
}

ConnectionStatus open(const Transport& transport, CommsInfo* info, std::uint64_t* handle,
                      bool skipConfiguration)
{
    ConnectionStatus status = 0;
    ControllerOwner controller = createController(transport);
    if (!controller) {
        status |= eConnectionStatusCreationFailed;
        QUORIX_LOG_ERROR("%s" QUORIX_AT, transport.creationFailed);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorControllerCreationFailed);
        traceLine("Calling disconnected handlers...");
        CallbackSystem::postDisconnectionEvent(0);
        return status;
    }
    QX_API_INFO("%s", transport.created);

    USBDeviceInfo device{};
    status = controller->open(info, transport.usb ? &device : nullptr, skipConfiguration);
    if ((status & eConnectionStatusConnected) == 0) {
        QUORIX_LOG_ERROR("%s" QUORIX_AT, transport.openFailed);
        controller.reset();
        traceLine("Calling disconnected handlers...");
        CallbackSystem::postDisconnectionEvent(0);
        return status;
    }

    if (!transport.usb)
        QX_API_INFO("Valid connection to the serial controller has been obtained, performing "
                    "registration...");
    const std::uint64_t registered =
        registerController(controller, info, transport.usb ? &device : nullptr);
    if (handle != nullptr)
        *handle = registered;

    if (registered == 0) {
        // The attempt failed after the transport opened: the connected bit
        // goes, the transport's other bits stay.
        status = (status & ~eConnectionStatusConnected) | eConnectionStatusRegistrationFailed;
        QUORIX_LOG_ERROR(
            "Failed to register connection with connection manager, handle <%llx>" QUORIX_AT, 0ULL);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorRegistrationFailed);
        if (controller)
            controller->close();
        return status;
    }
    QX_API_INFO("Registered successful connection with connection manager, handle <%llx>",
                static_cast<unsigned long long>(registered));
    traceLine("Calling connected handlers...");
    CallbackSystem::postConnectionEvent(registered);
    return status;
}

/// Closes a controller that is no longer registered and releases the
/// caller's reference to it.  The object goes with the last reference: here,
/// or in a call still in flight on another thread.
void closeAndRelease(std::shared_ptr<IController>& controller)
{
    if (controller->hasConnection()) {
        QX_API_INFO("Closing connection to the controller...");
        if (controller->close())
            QX_API_INFO("Connection to the controller closed.");
        else
            QX_API_ERROR("Failed to close connection to the controller.");
    } else {
        QX_API_INFO("No connection to the controller detected.");
    }
    controller.reset();
    QX_API_INFO("Resources cleaned up.");
}

} // namespace

OpenSeams setOpenSeams(const OpenSeams& seams)
{
    OpenSeams previous;
    previous.create = gCreateSeam.exchange(seams.create);
    previous.registerConnection = gRegisterSeam.exchange(seams.registerConnection);
    return previous;
}

ConnectionStatus quorixOpenComms(CommsInfo* info, std::uint64_t* handle, bool skipConfiguration)
{
    QX_API_INFO("Calling quorixOpenComms");
    if (!IsInitialised()) {
        notInitialised();
        return 0;
    }
    if (info == nullptr) {
        noCommsInfo();
        return 0;
    }
    switch (info->type) {
    case eCommsTypeSerial:
        return open(kSerial, info, handle, skipConfiguration);
    case eCommsTypeUSB:
        return open(kUSB, info, handle, skipConfiguration);
    default:
        return 0;
    }
}

bool quorixCloseComms(std::uint64_t handle)
{
    QX_API_INFO("Closing Device Comms...");
    bool closed = false;
    if (IsInitialised()) {
        QX_API_INFO("Removing controller from the device list...");
        std::shared_ptr<IController> controller;
        ConnectionManager* manager = ConnectionManager::getInstance();
        if (manager != nullptr)
            manager->unregisterConnection(handle, controller);
        QX_API_INFO("Controller removed from the device list.");
        if (controller) {
            closeAndRelease(controller);
            closed = true;
        }
    }
    QX_API_INFO("Device Comms closed.");
    QX_API_INFO("Calling disconnection handlers...");
    CallbackSystem::postDisconnectionEvent(handle);
    QX_API_INFO("Completed disconnection handler calls.");
    return closed;
}

void closeUnregisteredController(std::uint64_t handle, std::shared_ptr<IController> controller)
{
    if (controller)
        closeAndRelease(controller);
    CallbackSystem::postDisconnectionEvent(handle);
}

std::shared_ptr<IController> leaseController(std::uint64_t handle)
{
    if (!IsInitialised())
        return nullptr;
    ConnectionManager* manager = ConnectionManager::getInstance();
    return manager != nullptr ? manager->getController(handle) : nullptr;
}

} // namespace QuorixSDK
