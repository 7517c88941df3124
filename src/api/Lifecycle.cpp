// The library's one process-wide life: quorixInitialiseSDK creates the
// runtime log, the HID layer and the process-wide services; quorixExitSDK
// closes every connection and tears them down again, the log last.
//
// Thread safety: initialise and exit are called by one application thread
// while no other library call is in progress; the version query from any
// thread.
#include "quorix/QuorixSDK.h"

#include "api/Handlers.h"
#include "api/InternalEntry.h"
#include "bus/InstrumentBusFactory.h"
#include "cards/CardFactory.h"
#include "comms/CallbackSystem.h"
#include "comms/hid/HidDevice.h"
#include "controller/ConnectionManager.h"
#include "stages/StageFactory.h"
#include "system/Clock.h"
#include "system/DataLog.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace QuorixSDK;

namespace {

constexpr char kVersionText[] = QUORIX_VERSION_TEXT;

bool initialise(const char* logFilePath)
{
    if (IsInitialised())
        return true;

    Log::setPath(logFilePath != nullptr ? std::string(logFilePath) : std::string());
    Log* log = Log::getInstance();

    if (hidInit() == -1) {
        if (log != nullptr)
            log->writeWarning("Failed to initialise the USB layer.");
        PrintTechnicalSupportMessage();
        return false;
    }

    const bool services =
        ConnectionManager::getInstance() != nullptr && StageFactory::getInstance() != nullptr &&
        CardFactory::getInstance() != nullptr && CallbackSystem::getInstance() != nullptr;
    if (!services || log == nullptr) {
        hidExit();
        return false;
    }

    InitialisePerformanceTimers();
    SetInitialised(true);
    return true;
}

void shutdown()
{
    // Cleared first: an operation racing with the teardown finds the library
    // not initialised and does nothing.
    const bool wasInitialised = IsInitialised();
    SetInitialised(false);

    // Every connection still open is closed as the close message closes it,
    // disconnected event included; the callback system, destroyed below,
    // delivers those events before its thread stops.
    ConnectionManager::destroy(&closeUnregisteredController);

    // After the connections: no USB device may still be open when the HID
    // layer goes.
    if (wasInitialised)
        hidExit();

    StageFactory::destroy();
    CardFactory::destroy();
    InstrumentBusFactory::destroy();
    // The stages, and with them their recordings, went with the connections.
    DataLog::destroy();
    CallbackSystem::destroy();
    Log::destroy();
}

} // namespace

namespace QuorixSDK {

bool initialiseLibrary(const char* logFilePath) noexcept
{
    try {
        return initialise(logFilePath);
    } catch (...) {
        return false;
    }
}

void shutdownLibrary() noexcept
{
    try {
        shutdown();
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing may cross the C boundary
    }
}

bool copyVersionText(char* buffer, std::uint64_t length) noexcept
{
    if (buffer == nullptr)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(length));
    if (length <= sizeof kVersionText - 1)
        return false;
    std::memcpy(buffer, kVersionText, sizeof kVersionText);
    return true;
}

} // namespace QuorixSDK

extern "C" {

QUORIX_API bool quorixInitialiseSDK(const char* logFilePath, const char* /*reserved1*/,
                                    bool /*reserved2*/)
{
    return initialiseLibrary(logFilePath);
}

QUORIX_API void quorixExitSDK(void)
{
    shutdownLibrary();
}

QUORIX_API bool quorixGetVersion(char* buffer, uint64_t length)
{
    return copyVersionText(buffer, length);
}

} // extern "C"
