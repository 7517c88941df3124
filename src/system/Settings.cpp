/*
 * Keeps each process-wide switch in its own constant-initialised atomic, so every accessor and
 * setter is a single load or store, with no lock and no ordering between switches. The kInitial
 * constants serve both as the start values and as the values ResetSettings restores, so a default
 * is changed in one place.
 */
#include "system/Settings.h"

#include <algorithm>
#include <atomic>

namespace QuorixSDK {
namespace {

// Constant-initialised, trivially destructible: usable from any static
// constructor or destructor of the library.
constexpr bool kInitialInitialised = false;
constexpr bool kInitialCreateLogFile = true;
constexpr bool kInitialLoggingEnabled = true;
constexpr uint32_t kInitialLoggingLevel = 0;
constexpr bool kInitialAllowDataLogging = false;
constexpr bool kInitialSerialLoopbackTesting = false;

// constinit makes the compiler reject any dynamic initialisation, so gCreateLogFile and
// gLoggingEnabled already hold true when another file's static constructor reads them.
constinit std::atomic<bool> gInitialised{kInitialInitialised};
constinit std::atomic<bool> gCreateLogFile{kInitialCreateLogFile};
constinit std::atomic<bool> gLoggingEnabled{kInitialLoggingEnabled};
constinit std::atomic<uint32_t> gLoggingLevel{kInitialLoggingLevel};
constinit std::atomic<bool> gAllowDataLogging{kInitialAllowDataLogging};
constinit std::atomic<bool> gSerialLoopbackTesting{kInitialSerialLoopbackTesting};

} // namespace

bool IsInitialised() noexcept
{
    return gInitialised.load();
}

void SetInitialised(bool initialised) noexcept
{
    gInitialised.store(initialised);
}

bool CreateLogFile() noexcept
{
    return gCreateLogFile.load();
}

void SetCreateLogFile(bool create) noexcept
{
    gCreateLogFile.store(create);
}

bool LoggingEnabled() noexcept
{
    return gLoggingEnabled.load();
}

void SetLoggingEnabled(bool enabled) noexcept
{
    gLoggingEnabled.store(enabled);
}

uint32_t LoggingLevel() noexcept
{
    return gLoggingLevel.load();
}

void SetLoggingLevel(uint32_t level) noexcept
{
    // Clamped before the store, so readers never see more than kMaxLoggingLevel:
    // SetLoggingLevel(7) stores 3, SetLoggingLevel(2) stores 2.
    gLoggingLevel.store(std::min(level, kMaxLoggingLevel));
}

bool AllowDataLogging() noexcept
{
    return gAllowDataLogging.load();
}

void SetAllowDataLogging(bool allow) noexcept
{
    gAllowDataLogging.store(allow);
}

bool SerialLoopbackTesting() noexcept
{
    return gSerialLoopbackTesting.load();
}

void SetSerialLoopbackTesting(bool enabled) noexcept
{
    gSerialLoopbackTesting.store(enabled);
}

void ResetSettings() noexcept
{
    // Each switch is stored separately, so a concurrent reader may see some switches reset and
    // others not yet.
    gInitialised.store(kInitialInitialised);
    gCreateLogFile.store(kInitialCreateLogFile);
    gLoggingEnabled.store(kInitialLoggingEnabled);
    gLoggingLevel.store(kInitialLoggingLevel);
    gAllowDataLogging.store(kInitialAllowDataLogging);
    gSerialLoopbackTesting.store(kInitialSerialLoopbackTesting);
}

} // namespace QuorixSDK
