// The library's own ways into its C interface, for code inside the library
// (the flat legacy functions).  They do what the exported quorix* functions
// do but are hidden names bound inside libQuorixSDK, so an application that
// defines a function of an exported name (its own quorixProcessMessage, say)
// never captures a call the library makes to itself.
//
// None of them lets an exception escape.
//
// Thread safety: as the exported function each one stands for.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>

namespace QuorixSDK {

/// quorixProcessMessage: runs the message table's row for `code`.  False
/// when `result` is null or the code has no row (or something threw).
bool dispatchMessage(std::uint32_t code, std::uint64_t handle, Variant* result, Variant p1,
                     Variant p2, Variant p3) noexcept;

/// quorixInitialiseSDK(logFilePath, ...).
bool initialiseLibrary(const char* logFilePath) noexcept;

/// quorixExitSDK().
void shutdownLibrary() noexcept;

/// quorixInitialiseSerialCommsInfoEx(info, port, timeout, portTimeout).
void fillSerialCommsInfo(CommsInfo* info, const char* port, std::uint32_t timeout,
                         std::uint32_t portTimeout) noexcept;

/// quorixInitialiseUSBCommsInfoEx(info, serialNumber, timeout).
void fillUSBCommsInfo(CommsInfo* info, const char* serialNumber, std::uint32_t timeout) noexcept;

/// quorixGetVersion(buffer, length).
bool copyVersionText(char* buffer, std::uint64_t length) noexcept;

} // namespace QuorixSDK
