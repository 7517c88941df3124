// The process-wide switches: whether the library is initialised, whether a
// log file is created, whether and how verbosely the library logs, whether
// data recording is allowed and whether serial connections run their
// loop-back test.  The lifecycle functions and a few dispatcher messages
// write them; nearly every part of the library reads them.
//
// Configuration is by API only: nothing here reads files or the
// environment.  The rules of when a message may change a switch (the log-file
// switch only before initialisation, the data-logging permission only after
// it) belong to the dispatcher; these setters change the value whenever they
// are called.  The runtime log keeps the log file path itself.
//
// Thread safety: every accessor and setter may be called from any thread at
// any time, also during static initialisation and destruction; each switch
// is one atomic, and no two switches are read or written together.
#pragma once

#include <cstdint>

namespace QuorixSDK {

/// The highest logging level: 0 errors, warnings and lifecycle lines only,
/// above 0 command tracing, above 1 packet detail and status dumps, above 2
/// raw memory dumps.
inline constexpr uint32_t kMaxLoggingLevel = 3;

/// True between a successful quorixInitialiseSDK and quorixExitSDK.
/// Initially false.
bool IsInitialised() noexcept;
void SetInitialised(bool initialised) noexcept;

/// Whether the runtime log writes a file (else it hands its lines to the log
/// callbacks).  Initially true.
bool CreateLogFile() noexcept;
void SetCreateLogFile(bool create) noexcept;

/// Whether the runtime log writes at all.  Initially true.
bool LoggingEnabled() noexcept;
void SetLoggingEnabled(bool enabled) noexcept;

/// The verbosity, 0 to kMaxLoggingLevel.  Initially 0.
uint32_t LoggingLevel() noexcept;
/// Sets the verbosity; levels above kMaxLoggingLevel become kMaxLoggingLevel.
void SetLoggingLevel(uint32_t level) noexcept;

/// Whether stages may record CSV data files.  Initially false.
bool AllowDataLogging() noexcept;
void SetAllowDataLogging(bool allow) noexcept;

/// Whether a new serial connection runs its loop-back test.  Initially
/// false.
bool SerialLoopbackTesting() noexcept;
void SetSerialLoopbackTesting(bool enabled) noexcept;

/// Puts every switch back to its initial value (for tests, and for a
/// process that wants a clean slate; the library itself never calls it).
void ResetSettings() noexcept;

} // namespace QuorixSDK
