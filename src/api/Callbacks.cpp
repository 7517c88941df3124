// The exported callback registration functions.  Each reaches the callback
// system through its static registration operations (which create the
// system, and start its event thread, when none exists yet) and lets nothing
// escape across the C boundary.
#include "quorix/QuorixSDK.h"

#include "comms/CallbackSystem.h"

using QuorixSDK::CallbackSystem;

namespace {

// The registration operations do not throw; the guard keeps it that way
// whatever they grow into.
template <typename Function, typename Operation>
bool guarded(Function fn, Operation operation) noexcept
{
    if (fn == nullptr)
        return false;
    try {
        return operation(fn);
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" {

QUORIX_API bool quorixSetCallbackNewValue(QuorixNewValueCallback callback)
{
    return guarded(callback, &CallbackSystem::registerNewValueCallbackHandler);
}

QUORIX_API bool quorixSetCallbackControllerConnected(QuorixConnectedCallback callback)
{
    return guarded(callback, &CallbackSystem::registerConnectedCallbackHandler);
}

QUORIX_API bool quorixSetCallbackControllerDisconnected(QuorixDisconnectedCallback callback)
{
    return guarded(callback, &CallbackSystem::registerDisconnectedCallbackHandler);
}

QUORIX_API bool quorixSetCallbackError(QuorixErrorCallback callback)
{
    return guarded(callback, &CallbackSystem::registerErrorCallbackHandler);
}

QUORIX_API bool quorixSetCallbackLog(QuorixLogCallback callback)
{
    return guarded(callback, &CallbackSystem::registerLogCallbackHandler);
}

QUORIX_API bool quorixRemoveCallbackNewValue(QuorixNewValueCallback callback)
{
    return guarded(callback, &CallbackSystem::unregisterNewValueCallbackHandler);
}

QUORIX_API bool quorixRemoveCallbackControllerConnected(QuorixConnectedCallback callback)
{
    return guarded(callback, &CallbackSystem::unregisterConnectedCallbackHandler);
}

QUORIX_API bool quorixRemoveCallbackControllerDisconnected(QuorixDisconnectedCallback callback)
{
    return guarded(callback, &CallbackSystem::unregisterDisconnectedCallbackHandler);
}

QUORIX_API bool quorixRemoveCallbackError(QuorixErrorCallback callback)
{
    return guarded(callback, &CallbackSystem::unregisterErrorCallbackHandler);
}

QUORIX_API bool quorixRemoveCallbackLog(QuorixLogCallback callback)
{
    return guarded(callback, &CallbackSystem::unregisterLogCallbackHandler);
}

} // extern "C"
