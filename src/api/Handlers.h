// The interface layer's handler functions: what the dispatcher's messages 1
// to 34 call, and what the flat interface wraps.  Not exported: the exported
// functions around them catch every exception; the handlers themselves may
// let one pass (an allocation inside a std::string, say).
//
// Common guard.  Every per-connection handler first checks that the library
// is initialised and that the handle names a registered controller (and,
// where it needs one, that the controller has a stage); otherwise it returns
// its failure value (false, 0 or an all-zero record) without calling
// anything.  Buffers are zeroed over their stated size before the guard, so
// a refused query still clears the caller's buffer; a null buffer is never
// written.  The handlers log nothing and post nothing of their own — the
// operations they call do — except open and close, which tell the story of
// each connection in the runtime log.
//
// Thread safety: any application thread; the handlers keep no state and take
// no lock of their own (the controller lease keeps the controller alive for
// the call even when another thread closes the connection).
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <memory>

namespace QuorixSDK {

class IController;

// --- connections -------------------------------------------------------------

/// Creates the controller for info->type, opens it, registers it and posts
/// the connected event.  `*handle` (may be null) receives the new handle, or
/// 0 when registration failed, whenever the controller opened.  USB
/// discovery may write the chosen product ID back into `*info`.
ConnectionStatus quorixOpenComms(CommsInfo* info, std::uint64_t* handle, bool skipConfiguration);

/// How the open handler makes a controller and registers it.  The library
/// uses its own; tests put in others to reach the failure paths (a
/// controller that is not created, a registration that is refused).
struct OpenSeams
{
    /// Makes the controller for `commsType` (eCommsTypeSerial or
    /// eCommsTypeUSB); null is a creation failure.
    std::unique_ptr<IController> (*create)(std::uint32_t commsType) = nullptr;
    /// Registers an opened controller (taking it out of `controller`) and
    /// answers its handle; 0 is a refusal that leaves it with the caller.
    std::uint64_t (*registerConnection)(std::unique_ptr<IController>& controller,
                                        const CommsInfo* info,
                                        const USBDeviceInfo* device) = nullptr;
};

/// Replaces the seams (a null member restores the library's own) and
/// answers the previous ones.  Thread-safe: yes, but an open in progress may
/// still use the old ones.
OpenSeams setOpenSeams(const OpenSeams& seams);

/// Unregisters, closes and releases the controller of `handle`; posts the
/// disconnected event in every case.  True when a controller was registered.
bool quorixCloseComms(std::uint64_t handle);

/// The closing steps for a controller already taken out of the connection
/// manager: close when connected, release it, and post the disconnected event
/// for `handle`.  Library exit closes every remaining connection with it.
void closeUnregisteredController(std::uint64_t handle, std::shared_ptr<IController> controller);

// --- per-connection operations ---------------------------------------------

ControllerConfig quorixGetControllerConfig(std::uint64_t handle);
std::uint32_t quorixGetControllerError(std::uint64_t handle);
bool quorixGetControllerName(std::uint64_t handle, char* buffer, std::uint32_t size);
bool quorixGetControllerSerial(std::uint64_t handle, char* buffer, std::uint32_t size);
ControllerStatus quorixGetStatus(std::uint64_t handle);
StageConfig quorixGetStageConfig(std::uint64_t handle);
bool quorixGetStageSerial(std::uint64_t handle, char* buffer, std::uint32_t size);
bool quorixGetStageName(std::uint64_t handle, char* buffer, std::uint32_t size);
Variant quorixGetMaxValue(std::uint64_t handle, StageValueType type);
Variant quorixGetMinValue(std::uint64_t handle, StageValueType type);
Variant quorixGetResolution(std::uint64_t handle, StageValueType type, std::uint32_t index);
bool quorixApplySampleCals(std::uint64_t handle, bool apply);
bool quorixSaveSampleCals(std::uint64_t handle);
/// True once the stage was asked to start (or stop); the stage's own answer
/// is not passed on.
bool quorixStartHeating(std::uint64_t handle, bool start);
Variant quorixGetValue(std::uint64_t handle, StageValueType type, Variant argument);
bool quorixSetValue(std::uint64_t handle, StageValueType type, Variant value);

/// The controller registered under `handle` while the library is
/// initialised, as a lease for one call; null otherwise.
std::shared_ptr<IController> leaseController(std::uint64_t handle);

} // namespace QuorixSDK
