// The flat interface's remembered connection, its text buffers and its way
// into the message table.  See FlatSession.h.
#include "api/FlatSession.h"

#include "api/InternalEntry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace QuorixSDK::flat {

namespace {

std::atomic<Dispatch> gDispatch{&dispatchMessage};

/// The remembered handle.  Written only under gOpenClose.
std::atomic<std::uint64_t> gHandle{kNoConnection};

/// One open or close at a time.
std::mutex gOpenClose;

/// Field widths of the texts: a serial number fills 17 bytes, a name 25, and
/// a field that is full carries no terminator of its own.
constexpr std::size_t kSerialWidth = 17;
constexpr std::size_t kNameWidth = 25;

struct Texts
{
    std::mutex lock;
    char stageSerial[kSerialWidth + 1] = {};
    char stageName[kNameWidth + 1] = {};
    char controllerSerial[kSerialWidth + 1] = {};
    char controllerName[kNameWidth + 1] = {};
    char version[kNameWidth + 1] = {};
};

Texts gTexts;

/// The buffer of a getter and the characters it keeps.
struct BufferSlot
{
    char* data;
    std::size_t width;
};

BufferSlot slot(TextBuffer buffer) noexcept
{
    switch (buffer) {
    case TextBuffer::StageSerial:
        return {gTexts.stageSerial, kSerialWidth};
    case TextBuffer::StageName:
        return {gTexts.stageName, kNameWidth};
    case TextBuffer::ControllerSerial:
        return {gTexts.controllerSerial, kSerialWidth};
    case TextBuffer::ControllerName:
        return {gTexts.controllerName, kNameWidth};
    case TextBuffer::Version:
        break;
    }
    return {gTexts.version, kNameWidth};
}

Variant pointer(void* p) noexcept
{
    Variant v;
    v.vPtr = p;
    return v;
}

} // namespace

Dispatch setDispatch(Dispatch dispatch) noexcept
{
    return gDispatch.exchange(dispatch != nullptr ? dispatch : &dispatchMessage);
}

bool send(std::uint32_t code, Variant& result, Variant p1, Variant p2, Variant p3) noexcept
{
    result.vUint64 = 0;
    return gDispatch.load()(code, gHandle.load(), &result, p1, p2, p3);
}

std::uint64_t rememberedHandle() noexcept
{
    return gHandle.load();
}

std::string serialPortPath(int port)
{
    const std::string variable = QUORIX_FLAT_SERIAL_PORT_VARIABLE + std::to_string(port);
    const char* path = std::getenv(variable.c_str()); // NOLINT(concurrency-mt-unsafe): read only
    if (path != nullptr && *path != '\0')
        return path;
    return "/dev/ttyS" + std::to_string(port);
}

std::uint32_t open(int kind, int port) noexcept
{
    try {
        const std::unique_lock lock(gOpenClose, std::try_to_lock);
        if (!lock.owns_lock())
            return 0;
        if (!initialiseLibrary(nullptr))
            return 0;
        if (gHandle.load() != kNoConnection)
            return 0;
        CommsInfo info{};
        if (kind == QUORIX_FLAT_KIND_USB) {
            fillUSBCommsInfo(&info, nullptr, QUORIX_DEFAULT_TIMEOUT_MS);
        } else if (kind == QUORIX_FLAT_KIND_SERIAL) {
            fillSerialCommsInfo(&info, serialPortPath(port).c_str(), QUORIX_DEFAULT_TIMEOUT_MS,
                                QUORIX_DEFAULT_PORT_TIMEOUT_MS);
        } else {
            return 0;
        }
        // The open handler writes the handle only when the controller opened
        // (0 when it could not be registered); otherwise none stays.
        std::uint64_t handle = kNoConnection;
        Variant result;
        result.vUint64 = 0;
        gDispatch.load()(eQuorixFunctionMsgCode_OpenComms, kNoConnection, &result, pointer(&info),
                         pointer(&handle), Variant(false));
        gHandle.store(handle);
        return result.vUint32;
    } catch (...) {
        return 0;
    }
}

void close() noexcept
{
    const std::unique_lock lock(gOpenClose, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const std::uint64_t handle = gHandle.load();
    if (handle == kNoConnection)
        return;
    Variant result;
    result.vUint64 = 0;
    gDispatch.load()(eQuorixFunctionMsgCode_CloseComms, handle, &result, Variant(), Variant(),
                     Variant());
    gHandle.store(kNoConnection);
    shutdownLibrary();
}

const char* storeText(TextBuffer buffer, const char* text) noexcept
{
    const BufferSlot target = slot(buffer);
    const std::lock_guard guard(gTexts.lock);
    std::memset(target.data, 0, target.width + 1);
    if (text != nullptr)
        std::memcpy(target.data, text, strnlen(text, target.width));
    return target.data;
}

} // namespace QuorixSDK::flat
