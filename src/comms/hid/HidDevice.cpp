/*
 * Sends every HID call through one process-wide backend slot, which is created on first use with
 * createHidApiBackend unless setHidBackend filled it first. The free functions each take one
 * process-wide mutex around their backend call. HidDevice wraps an opened backend handle behind a
 * read lock and a write lock. Closing takes both device locks and then that mutex. A shared
 * counter of open devices lets hidExit refuse while any device is still open.
 */
#include "comms/hid/HidDevice.h"

#include <array>

namespace QuorixSDK {

namespace {

// toUtf8 below treats each wchar_t as a whole code point, which holds only for 4-byte wide
// characters.
static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32 on the platforms built for");

/// The process-wide mutex of the seam and the state it guards.
std::mutex& seamMutex()
{
    // A function-local static is built on first call, so calls made during static initialisation
    // of other files still find a constructed mutex.
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IHidBackend>& backendSlot()
{
    static std::shared_ptr<IHidBackend> backend;
    return backend;
}

/// Devices opened through the seam and not yet closed.
std::atomic<int> g_openDevices{0};

/// Caller holds seamMutex().
const std::shared_ptr<IHidBackend>& backendLocked()
{
    std::shared_ptr<IHidBackend>& slot = backendSlot();
    if (!slot) {
        // Built lazily under the mutex, so a backend installed by setHidBackend before the first
        // call means the default is never created.
        slot = createHidApiBackend();
    }
    return slot;
}

std::string optionalToUtf8(const std::optional<std::wstring>& text)
{
    return text ? toUtf8(std::wstring_view(*text)) : std::string();
}

} // namespace

std::shared_ptr<IHidBackend> setHidBackend(std::shared_ptr<IHidBackend> backend)
{
    std::lock_guard lock(seamMutex());
    // An empty backend argument leaves the slot null, and the next call recreates the default.
    // Devices already open keep their own shared reference to the previous backend.
    std::shared_ptr<IHidBackend> previous = std::move(backendSlot());
    backendSlot() = std::move(backend);
    return previous;
}

std::shared_ptr<IHidBackend> currentHidBackend()
{
    std::lock_guard lock(seamMutex());
    return backendLocked();
}

int hidInit()
{
    std::lock_guard lock(seamMutex());
    return backendLocked()->init();
}

int hidExit()
{
    std::lock_guard lock(seamMutex());
    // The counter rises in the HidDevice constructor and falls in close, so it counts live handles
    // whatever backend they came from.
    if (g_openDevices.load() > 0) {
        return -1;
    }
    return backendLocked()->exit();
}

std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidBackendDeviceInfo> found;
    {
        std::lock_guard lock(seamMutex());
        // Only the backend call is locked; the UTF-8 conversion below runs after release.
        found = backendLocked()->enumerate(vendorId, productId);
    }
    std::vector<HidDeviceInfo> devices;
    devices.reserve(found.size());
    for (const HidBackendDeviceInfo& entry : found) {
        devices.push_back(HidDeviceInfo{
            entry.path, entry.vendorId, entry.productId, optionalToUtf8(entry.serialNumber),
            optionalToUtf8(entry.manufacturer), optionalToUtf8(entry.product), entry.releaseNumber,
            entry.interfaceNumber});
    }
    return devices;
}

std::unique_ptr<HidDevice> hidOpenPath(const std::string& path)
{
    std::lock_guard lock(seamMutex());
    const std::shared_ptr<IHidBackend>& backend = backendLocked();
    std::unique_ptr<IHidBackendDevice> device = backend->openPath(path);
    if (!device) {
        return nullptr;
    }
    // The device holds the backend by shared pointer, so a later setHidBackend cannot destroy it
    // under an open handle.
    return std::make_unique<HidDevice>(backend, std::move(device), path);
}

HidDevice::HidDevice(std::shared_ptr<IHidBackend> backend,
                     std::unique_ptr<IHidBackendDevice> device, std::string path)
    : backend_(std::move(backend)), device_(std::move(device)), path_(std::move(path)),
      open_(device_ != nullptr)
{
    if (device_) {
        g_openDevices.fetch_add(1);
    }
}

HidDevice::~HidDevice()
{
    close();
}

int HidDevice::setNonblocking(bool nonblocking)
{
    std::lock_guard lock(readMutex_);
    return device_ ? device_->setNonblocking(nonblocking) : -1;
}

int HidDevice::write(const uint8_t* data, size_t length)
{
    std::lock_guard lock(writeMutex_);
    return device_ ? device_->write(data, length) : -1;
}

int HidDevice::readTimeout(uint8_t* data, size_t length, int milliseconds)
{
    std::lock_guard lock(readMutex_);
    return device_ ? device_->readTimeout(data, length, milliseconds) : -1;
}

int HidDevice::flushQueue()
{
    std::lock_guard lock(readMutex_);
    if (!device_) {
        return -1;
    }
    // The HID stack has no call that empties its input queue; reading with a
    // zero timeout takes one queued report or answers 0 at once.
    std::array<uint8_t, kMaxReportSize> scratch{};
    int discarded = 0;
    while (discarded < kFlushQueueLimit) {
        // Example: three queued reports give three positive reads, then a 0, so the call returns
        // 3.
        const int result = device_->readTimeout(scratch.data(), scratch.size(), 0);
        if (result < 0) {
            return -1;
        }
        if (result == 0) {
            break;
        }
        ++discarded;
    }
    return discarded;
}

void HidDevice::close()
{
    // scoped_lock takes both device locks without deadlock and waits out any read or write in
    // progress. The process-wide mutex follows, keeping the documented lock order.
    std::scoped_lock deviceLocks(readMutex_, writeMutex_);
    if (!device_) {
        return;
    }
    open_.store(false, std::memory_order_release);
    std::lock_guard lock(seamMutex());
    // A second close finds device_ null and returns early, so the counter drops only once per
    // device.
    device_.reset();
    g_openDevices.fetch_sub(1);
}

std::string toUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t character : text) {
        auto code = static_cast<uint32_t>(character);
        // Example: a lone 0xD83D becomes U+FFFD and is written as the bytes EF BF BD.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // Example: U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string toUtf8(const wchar_t* text)
{
    return text ? toUtf8(std::wstring_view(text)) : std::string();
}

std::string truncateUtf8(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace QuorixSDK
