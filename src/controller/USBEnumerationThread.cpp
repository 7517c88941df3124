/*
 * Finds and opens the USB HID box a connection should use, or lists the boxes that could be
 * connected to, by opening each enumerated device briefly and asking it for its serial number. A
 * query goes out through createCommand, packCommand and sendPacket, and readReply reassembles the
 * answer under one shared deadline. querySerial then checks that the answer is an identity reply
 * and copies out the serial text. numberOfDevices, openDevice and discoverDevices apply that per
 * family, discoverDevice combines them into the choice of one device, and buildDeviceList also
 * adds the connections the ConnectionManager already holds. run() brackets either job with the
 * done_ flag that waitFinished() waits on.
 */
#include "controller/USBEnumerationThread.h"

#include "comms/PacketCodec.h"
#include "controller/ConnectionManager.h"
#include "controller/USBController.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK {

namespace {

constexpr uint16_t kFamilyController = eUSBProductIDController;
constexpr uint16_t kFamilyLNP = eUSBProductIDLiquidNitrogenPump;
constexpr uint16_t kFamilyHumidity = 6;
constexpr uint16_t kFamilyCRX = eUSBProductIDCRX170;
constexpr uint16_t kFamilyPlunger = eUSBProductIDPlunger;

/// The families product ID 1 searches, in the order they are preferred.
constexpr std::array<uint16_t, 3> kAnyFamilies{kFamilyController, kFamilyCRX, kFamilyPlunger};

// Only these four codes count as a device saying who it is; any other reply code, including the
// answer to some other command, makes querySerial fail.
bool isIdentityReply(uint16_t code) noexcept
{
    return code == eCMDC55_HGSTATUS || code == eCMDC55_LNPDATA1 ||
           code == eCMDC5X_GETCONTROLLERINFO || code == eCMDC5X_GETCRXINFO;
}

void copyText(char* dst, size_t size, const std::string& text)
{
    // Cut to size - 1 bytes at a UTF-8 boundary so a terminator always fits; the memset zero-fills
    // whatever the text leaves.
    const std::string cut = truncateUtf8(text, size - 1);
    std::memset(dst, 0, size);
    std::memcpy(dst, cut.data(), cut.size());
}

bool hasSerial(const char* serial) noexcept
{
    // A null pointer and an empty string both mean no serial number was asked for, so openDevice
    // falls back to its single-device rule.
    return serial != nullptr && serial[0] != '\0';
}

/// The requested serial number as a terminated string (the settings' field
/// need not be terminated).
std::string requestedSerial(const USBCommsInfo& settings)
{
    const char* s = settings.serialNumber;
    // strnlen stops at the field's size, so a field filled to the end without a terminator still
    // yields a bounded string.
    return std::string(s, strnlen(s, sizeof settings.serialNumber));
}

void logDetail(Log* log, const char* headline, const HidDeviceInfo& entry, const char* serial)
{
    // Nothing is written without a log; querySerial passes a null log when logFailures is false,
    // which keeps getDeviceSerial's probes silent.
    if (!log)
        return;
    log->writeErrorText(headline);
    log->writeBare("       Vendor:  %X", entry.vendorId);
    log->writeBare("       Product: %X", entry.productId);
    log->writeBare("       Serial:  %s", serial ? serial : "");
    log->writeBare("       Path:    %s", entry.path.c_str());
}

} // namespace

// mode_ 1 makes run() call discoverDevice(); list_ stays null.
USBEnumerationThread::USBEnumerationThread(USBCommsInfo* settings, ConnectionStatus* status,
                                           std::unique_ptr<HidDevice>* deviceOut,
                                           uint32_t lnpOption, USBDeviceInfo* deviceInfoOut)
    : settings_(settings), status_(status), deviceOut_(deviceOut), deviceInfoOut_(deviceInfoOut),
      mode_(1), lnpOption_(lnpOption)
{}

// mode_ 2 makes run() call buildDeviceList(); the discovery pointers stay null, so
// discoverDevice() on this object returns at once.
USBEnumerationThread::USBEnumerationThread(std::list<USBDeviceInfo>* list, uint32_t lnpOption)
    : list_(list), mode_(2), lnpOption_(lnpOption)
{}

USBEnumerationThread::~USBEnumerationThread()
{
    kill(); // run() uses the members
}

int USBEnumerationThread::run()
{
    {
        std::lock_guard lock(doneLock_);
        // Reset under the lock so a later run is not reported finished by the flag of an earlier
        // one.
        done_ = false;
    }
    if (mode_ == 1)
        discoverDevice();
    else
        buildDeviceList();
    {
        std::lock_guard lock(doneLock_);
        done_ = true;
    }
    // Notified after the lock is released; waitFinished's predicate rechecks done_, so a
    // notification sent before anyone waits is not lost.
    doneChanged_.notify_all();
    return 0;
}

bool USBEnumerationThread::waitFinished(uint32_t ms)
{
    std::unique_lock lock(doneLock_);
    // True as soon as done_ is set, false when ms passes first; an ms of 0 only tests the flag.
    return doneChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
}

uint16_t USBEnumerationThread::queryFor(uint16_t productId) noexcept
{
    // Controllers and plunger units share one query; the liquid-nitrogen pump and every unlisted
    // product ID fall to 0, which callers treat as a device that cannot be asked.
    switch (productId) {
    case kFamilyController:
    case kFamilyPlunger:
        return eCMDC5X_GETCONTROLLERINFO;
    case kFamilyCRX:
        return eCMDC5X_GETCRXINFO;
    case kFamilyHumidity:
        return eCMDC55_HGSTATUS;
    default:
        return 0;
    }
}

std::unique_ptr<CommandTx> USBEnumerationThread::createCommand(uint16_t command, uint16_t length,
                                                               uint16_t param1, uint16_t param2,
                                                               const void* data)
{
    // The final true marks the command as expecting a reply; a null result is treated as failure
    // by querySerial.
    return CommandTx::create(command, length, param1, param2, data, true);
}

int USBEnumerationThread::sendPacket(HidDevice& device, const uint8_t* buffer)
{
    const std::span<const uint8_t> packed(buffer, kCommandPackingBufferSize);
    // The buffer is always the full packing size; the codec reads from it how many packets it
    // really holds.
    const size_t count = packedPacketCount(packed, kUsbFraming);
    int written = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::span<const uint8_t> packet = packetAt(packed, i);
        // Every packet must be written whole; a short or failed write ends the send with -1
        // without trying the rest. With no packets the result is 0, which querySerial accepts.
        if (device.write(packet.data(), kPacketSize) < static_cast<int>(kPacketSize))
            return -1;
        written += static_cast<int>(kPacketSize);
    }
    return written;
}

uint32_t USBEnumerationThread::readReply(HidDevice& device, uint8_t* buffer, uint32_t size,
                                         int& error)
{
    Reassembler reassembler(kUsbFraming);
    reassembler.reset();
    Log* log = Log::getInstance();
    // One deadline for the whole reply: a box that answers nothing, or only
    // part of a reply, cannot hold discovery (and the open) for longer.
    const uint64_t deadline = MonotonicMilliseconds() + kReplyTimeoutMs;
    std::array<uint8_t, kPacketSize> packet{};
    for (;;) {
        // Cleared each round so bytes of an earlier report cannot leak into the next one.
        packet.fill(0);
        int n = 0;
        // A read returning 0 only timed out on its slice; the stop flag and the deadline are
        // rechecked before each new slice.
        while (n == 0) {
            if (terminate()) {
                // A stop request reports the same error as silence, so the device simply counts as
                // not answering.
                error = ERROR_RX_TIMEOUT;
                return 0;
            }
            const uint64_t now = MonotonicMilliseconds();
            if (now >= deadline) {
                error = ERROR_RX_TIMEOUT;
                return 0;
            }
            // Example: with 250 ms left, the reads last 100, 100 and 50 ms; no slice exceeds
            // kReadSliceMs or runs past the deadline.
            const uint32_t wait =
                static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kReadSliceMs));
            // The report lands at the framing's read offset inside the zeroed packet, so the
            // reassembler is always fed a full kPacketSize packet.
            n = device.readTimeout(packet.data() + kUsbFraming.readOffset(), kUsbFraming.readSize(),
                                   static_cast<int>(wait));
        }
        if (n < 0) {
            QUORIX_LOG_ERROR("hid_read failed to read data from the device [%d]." QUORIX_AT, n);
            error = ERROR_HID_ERROR;
            return 0;
        }
        // A short report is still one whole packet on HID; the rest is zero.
        const ReassemblyStatus status = reassembler.feed(std::span<const uint8_t>(packet));
        // Further packets of a multi-packet reply are awaited, still under the same deadline.
        if (status == ReassemblyStatus::eIncomplete)
            continue;
        if (status != ReassemblyStatus::eComplete) {
            // Any other status ends the read with the matching receive error; the packet detail is
            // logged only above logging level 1.
            error = toReceiveError(status);
            if (log && LoggingLevel() > 1)
                QUORIX_LOG_ERROR("Discovery reply packet ID [%d] of [%d] broke the reply, last ID "
                                 "[%d] of [%d]." QUORIX_AT,
                                 int{reassembler.packetIndex()}, int{reassembler.packetCount()},
                                 int{reassembler.lastIndex()}, int{reassembler.lastCount()});
            return 0;
        }
        // A reply longer than the caller's buffer is cut to fit; querySerial passes
        // kCommandRecordSize.
        const size_t stored = std::min<size_t>(reassembler.stored(), size);
        std::memcpy(buffer, reassembler.command().raw().data(), stored);
        error = ERROR_NONE;
        return static_cast<uint32_t>(stored);
    }
}

bool USBEnumerationThread::querySerial(HidDevice& device, uint16_t productId, char* out,
                                       bool logFailures, const HidDeviceInfo& entry,
                                       const char* requested)
{
    Log* log = logFailures ? Log::getInstance() : nullptr;
    const uint16_t query = queryFor(productId);
    if (query == 0)
        return false;
    // The reply is read with timed reads, so the device is set to blocking mode first.
    device.setNonblocking(false);
    std::unique_ptr<CommandTx> command = createCommand(query, 0, 0, 0, nullptr);
    if (!command)
        return false;
    CommandPackets packed{};
    if (!packCommand(packed, command->command, kUsbFraming).ok() ||
        sendPacket(device, packed.data()) < 0) {
        logDetail(log, "Failed to send query command to the USB device:", entry, requested);
        return false;
    }
    alignas(Command) std::array<uint8_t, kCommandRecordSize> reply{};
    int error = 0;
    const uint32_t got = readReply(device, reply.data(), kCommandRecordSize, error);
    // A silent device or a reply shorter than a header fails quietly; only a HID read error is
    // logged.
    if (error != ERROR_NONE || got < kCommandHeaderSize) {
        if (error == ERROR_HID_ERROR)
            logDetail(log, "Failed to receive reply from the USB device:", entry, requested);
        return false;
    }
    Command record;
    std::memcpy(&record, reply.data(), kCommandRecordSize);
    if (!isIdentityReply(record.command))
        return false;
    // Copies kSerialBytes from payload offset kSerialOffset and forces the last byte to zero, so
    // out is terminated even when the device fills all 17 bytes.
    std::memcpy(out, record.data + kSerialOffset, kSerialBytes);
    out[kSerialBytes - 1] = '\0';
    return true;
}

bool USBEnumerationThread::getDeviceSerial(const HidDeviceInfo& entry, char* out)
{
    // Families without a query are rejected before their path is opened at all.
    if (queryFor(entry.productId) == 0)
        return false;
    std::unique_ptr<HidDevice> device = hidOpenPath(entry.path);
    if (!device)
        return false;
    return querySerial(*device, entry.productId, out, false, entry, "");
    // the device closes as it goes out of scope
}

std::unique_ptr<HidDevice> USBEnumerationThread::checkDevice(const HidDeviceInfo& entry,
                                                             const char* serialNumber)
{
    std::unique_ptr<HidDevice> device = hidOpenPath(entry.path);
    if (!device) {
        logDetail(Log::getInstance(), "Failed to open USB device during enumeration check:", entry,
                  entry.serialNumber.c_str());
        return nullptr;
    }
    // Families without a query of their own (LNP, imaging station) cannot
    // tell their serial number and never match one.
    char serial[kSerialBytes] = {};
    if (!querySerial(*device, entry.productId, serial, true, entry, serialNumber))
        return nullptr;
    // strncmp stops at the terminator, so the serial must equal the requested one exactly within
    // 17 bytes; on a mismatch the device closes as it leaves scope.
    if (std::strncmp(serial, serialNumber, kSerialBytes) != 0)
        return nullptr;
    return device;
}

uint32_t USBEnumerationThread::numberOfDevices(uint16_t vendorId, uint16_t productId)
{
    uint32_t n = 0;
    // Only devices that answer are counted: a box that stays silent, has no query or cannot be
    // opened (for instance one this process holds open) adds nothing.
    for (const HidDeviceInfo& entry : hidEnumerate(vendorId, productId)) {
        // A stop request ends the count early with what was counted so far.
        if (terminate())
            break;
        char serial[kSerialBytes] = {};
        if (entry.vendorId == vendorId && entry.productId == productId &&
            getDeviceSerial(entry, serial))
            ++n;
    }
    return n;
}

void USBEnumerationThread::discoverDevices(uint16_t vendorId, uint16_t productId,
                                           std::list<USBDeviceInfo>* list,
                                           const std::vector<std::string>& skipPaths)
{
    if (!list)
        return;
    for (const HidDeviceInfo& entry : hidEnumerate(vendorId, productId)) {
        if (terminate())
            break;
        if (entry.vendorId != vendorId || entry.productId != productId)
            continue;
        if (std::find(skipPaths.begin(), skipPaths.end(), entry.path) != skipPaths.end())
            continue;
        USBDeviceInfo info{};
        info.vendorID = entry.vendorId;
        info.productID = entry.productId;
        char serial[kSerialBytes] = {};
        // A device that does not answer still gets an entry, with its serial number left all zero.
        if (getDeviceSerial(entry, serial))
            std::memcpy(info.serialNumber, serial, kSerialBytes);
        copyText(info.manufacturer, sizeof info.manufacturer, entry.manufacturer);
        copyText(info.product, sizeof info.product, entry.product);
        list->push_back(info);
    }
}

std::unique_ptr<HidDevice> USBEnumerationThread::openDevice(uint16_t vendorId, uint16_t productId,
                                                            const char* serialNumber)
{
    std::vector<HidDeviceInfo> matching;
    // Enumerated entries whose IDs differ from the requested pair are dropped before any choice is
    // made.
    for (HidDeviceInfo& entry : hidEnumerate(vendorId, productId))
        if (entry.vendorId == vendorId && entry.productId == productId)
            matching.push_back(std::move(entry));
    if (matching.empty())
        return nullptr;
    if (hasSerial(serialNumber)) {
        // Candidates are opened and asked in enumeration order; the first whose serial matches is
        // returned and the others are closed again.
        for (const HidDeviceInfo& entry : matching) {
            if (terminate())
                return nullptr;
            if (std::unique_ptr<HidDevice> device = checkDevice(entry, serialNumber))
                return device;
        }
        return nullptr;
    }
    // Without a serial number only a lone enumerated device is opened, and it is not asked; two or
    // more give null however many of them answer.
    if (matching.size() == 1)
        return hidOpenPath(matching.front().path);
    return nullptr;
}

void USBEnumerationThread::discoverDevice()
{
    // A mode 2 object has these null and does nothing here.
    if (!settings_ || !status_ || !deviceOut_)
        return;
    Log* log = Log::getInstance();
    ConnectionStatus& status = *status_;
    std::unique_ptr<HidDevice> device;
    const std::string serial = requestedSerial(*settings_);
    const char* wanted = serial.c_str();
    const uint16_t vid = QUORIX_DEFAULT_VENDOR_ID;

    // Collected first and used only to fill deviceInfoOut_ once a device has been chosen.
    std::list<USBDeviceInfo> devices;
    for (uint16_t family : kAnyFamilies)
        discoverDevices(vid, family, &devices);
    if (lnpOption_ != 0) {
        if (log && LoggingEnabled())
            log->writeInformation("Enumerating LNPs");
        discoverDevices(vid, kFamilyLNP, &devices);
    } else if (log && LoggingEnabled()) {
        log->writeInformation("Not enumerating LNPs");
    }

    // Set when the serial number picked the device, so the device info copied at the end must
    // carry that serial too.
    bool bySerial = false;
    // The cases of one family F with c answering devices (product ID 1 picks
    // F; a specific product ID is F itself).
    auto chooseIn = [&](uint16_t v, uint16_t family, uint32_t count, bool setFamily) {
        // Example: two answering CRX controllers and serial S; openDevice asks each for S, and if
        // none has it the status gets both the multiple-devices and serial-required bits.
        if (count > 1 && hasSerial(wanted)) {
            device = openDevice(v, family, wanted);
            if (device) {
                bySerial = true;
                if (setFamily)
                    settings_->productID = family;
            } else {
                status |= eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired;
                QUORIX_LOG_ERROR("Multiple [%X, %X] devices are present but the serial number [%s] "
                                 "is wrong." QUORIX_AT,
                                 v, family, wanted);
            }
        } else if (count > 1) {
            status |= eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired;
            QUORIX_LOG_ERROR(
                "Multiple [%X, %X] devices are present but no serial number supplied." QUORIX_AT, v,
                family);
        } else {
            // A count of 0 or 1 opens the lone enumerated device without asking it, which is how a
            // family without a query, such as a liquid-nitrogen pump, is still found.
            device = openDevice(v, family, nullptr);
            if (!device && hasSerial(wanted)) {
                // Fewer boxes answered than are attached: boxes this process
                // holds open cannot be opened to be asked, and a box may have
                // missed its query.  Opening "the only one" then finds several
                // and gives up although the box asked for is there and free;
                // its serial number still picks it.
                device = openDevice(v, family, wanted);
                bySerial = device != nullptr;
            }
            if (device) {
                if (setFamily)
                    settings_->productID = family;
            } else {
                status |= eConnectionStatusDeviceNotFound;
                QUORIX_LOG_ERROR("Failed to find a suitable device [%X, %X]." QUORIX_AT, v, family);
            }
        }
    };

    // With product ID any, each preferred family's answering devices are counted first.
    if (settings_->productID == eUSBProductIDAny) {
        std::array<uint32_t, 3> counts{};
        for (size_t i = 0; i < kAnyFamilies.size(); ++i)
            counts[i] = numberOfDevices(vid, kAnyFamilies[i]);
        if (log)
            log->writeInformation("Found [%d] Standard Controllers, [%d] CRX controllers, and "
                                  "[%d] Plunger devices",
                                  static_cast<int>(counts[0]), static_cast<int>(counts[1]),
                                  static_cast<int>(counts[2]));
        // Choosing between families by serial happens only when all three have devices; otherwise
        // the first nonzero family in preference order is used alone. Example: counts {0, 2, 1}
        // picks CRX controllers with a count of 2, so a serial number is required although a
        // plunger unit is present.
        const bool all = counts[0] != 0 && counts[1] != 0 && counts[2] != 0;
        if (all && hasSerial(wanted)) {
            // Families are tried in preference order, and the first one holding the serial becomes
            // the chosen family written into the settings.
            for (size_t i = 0; i < kAnyFamilies.size() && !device; ++i) {
                device = openDevice(vid, kAnyFamilies[i], wanted);
                if (device) {
                    bySerial = true;
                    settings_->productID = kAnyFamilies[i];
                }
            }
            if (!device)
                status |= eConnectionStatusDeviceNotFound;
        } else if (all) {
            status |= eConnectionStatusMultipleDevices | eConnectionStatusSerialNumberRequired;
        } else {
            size_t i = 0;
            while (i < counts.size() && counts[i] == 0)
                ++i;
            if (i < counts.size()) {
                chooseIn(vid, kAnyFamilies[i], counts[i], true);
            } else {
                status |= eConnectionStatusDeviceNotFound;
                QUORIX_LOG_ERROR("Failed to find a suitable device." QUORIX_AT);
            }
        }
    } else {
        // A specific product ID uses the settings' own vendor ID and leaves productID as it is.
        const uint16_t v = settings_->vendorID;
        const uint16_t p = settings_->productID;
        chooseIn(v, p, numberOfDevices(v, p), false);
    }

    if (device && deviceInfoOut_) {
        // settings_->productID now holds the chosen family, so the entries are matched against it.
        const uint16_t v = settings_->productID == eUSBProductIDAny ? vid : settings_->vendorID;
        for (const USBDeviceInfo& info : devices) {
            if (info.vendorID != v && info.vendorID != vid)
                continue;
            if (info.productID != settings_->productID)
                continue;
            if (bySerial && std::strncmp(info.serialNumber, wanted, kSerialBytes) != 0)
                continue;
            *deviceInfoOut_ = info;
            break;
        }
    }
    *deviceOut_ = std::move(device);
}

void USBEnumerationThread::buildDeviceList()
{
    if (!list_)
        return;
    // A device held open by a connection of this process cannot be opened to
    // be queried: listed by enumeration it would appear a second time, with
    // an empty serial number.  Its connection's record stands for it instead.
    ConnectionManager* manager = ConnectionManager::getInstance();
    std::vector<std::string> held;
    if (manager) {
        // Only USB controllers with an open device contribute a path, since a closed one reports
        // an empty path.
        for (const ControllerLease& controller : manager->controllers())
            if (const auto* usb = dynamic_cast<const USBController*>(controller.get()))
                if (std::string path = usb->devicePath(); !path.empty())
                    held.push_back(std::move(path));
    }
    const uint16_t vid = QUORIX_DEFAULT_VENDOR_ID;
    for (uint16_t family : kAnyFamilies)
        discoverDevices(vid, family, list_, held);
    if (lnpOption_ != 0)
        discoverDevices(vid, kFamilyLNP, list_, held);
    if (manager) {
        std::list<std::pair<CommsInfo, USBDeviceInfo>> open;
        manager->getConnectionInfoList(open);
        // Each open USB connection's recorded device info is appended after the enumerated
        // entries, standing in for the paths skipped above.
        for (const auto& [info, device] : open)
            if (info.type == eCommsTypeUSB)
                list_->push_back(device);
    }
}

} // namespace QuorixSDK
