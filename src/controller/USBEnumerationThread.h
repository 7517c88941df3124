// USBEnumerationThread: finds the USB controller box a connection is to use,
// or lists every box the application could connect to.
//
// The boxes are HID devices with the maker's vendor ID; the product ID gives
// the family.  To learn a box's serial number the thread opens it briefly and
// asks it who it is (0x04C2 for standard controllers and plunger units,
// 0x04DE for CRX170 controllers, 0x031D for a directly connected humidity
// generator); the serial number is the 17-byte text at payload byte 29 of the
// reply.
//
// Mode 1 (discover, used by USBController::open): picks the device by the
// settings' product ID (1: standard controllers, then CRX170 controllers,
// then plunger units) and, when several of a family are present, by serial
// number; writes the chosen family back into the settings, hands the open
// device to the caller and sets the failure bits of the caller's
// ConnectionStatus (1 not found; 2 and 6 several devices and no or a wrong
// serial number).
//
// Mode 2 (list, used by the device-list messages): every device of the
// families, then the devices already opened by connections of this process
// (which can no longer be opened to be listed), from the ConnectionManager.
//
// Every reply read during discovery is bounded: the whole reply must arrive
// within kReplyTimeoutMs (the 5000 ms read time), otherwise the device counts
// as not answering (not counted, no match).  Reads are cut into slices of at
// most kReadSliceMs so that a stop request ends the thread promptly.
//
// Thread safety: the caller owns the out-parameters and must not touch them
// until the thread has ended; the thread itself only runs the discovery on
// its own platform thread.  The public helpers may also be called directly
// (on one thread), which the tests do.
#pragma once

#include "comms/Command.h"
#include "comms/hid/HidDevice.h"
#include "quorix/QuorixSDK.h"
#include "system/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QuorixSDK {

class USBEnumerationThread : public Thread
{
public:
    /// How long a device may take to answer the discovery query.
    static constexpr uint32_t kReplyTimeoutMs = 5000;
    /// The longest single HID read, so that a stop request is seen.
    static constexpr uint32_t kReadSliceMs = 100;
    /// Size of the serial number field, terminator included.
    static constexpr size_t kSerialBytes = 17;
    /// Where the serial number sits in the identity replies.
    static constexpr size_t kSerialOffset = 29;

    /// Mode 1.  settings, status and deviceOut must outlive the thread;
    /// deviceInfoOut may be null.
    USBEnumerationThread(USBCommsInfo* settings, ConnectionStatus* status,
                         std::unique_ptr<HidDevice>* deviceOut, uint32_t lnpOption,
                         USBDeviceInfo* deviceInfoOut);
    /// Mode 2: appends to list, which must outlive the thread.
    USBEnumerationThread(std::list<USBDeviceInfo>* list, uint32_t lnpOption);
    ~USBEnumerationThread() override;

    int initialise() override { return 0; }
    void cleanup() override {}
    /// Mode 1 discoverDevice(), mode 2 buildDeviceList(); returns 0.
    int run() override;

    int mode() const noexcept { return mode_; }

    /// Waits until run() has finished its work (or ms milliseconds have
    /// passed); true when it has.  The waiting caller does not ask the thread
    /// to stop.  Thread-safe: yes.
    bool waitFinished(uint32_t ms);

    /// Mode 1's whole work, on the calling thread.
    void discoverDevice();
    /// Mode 2's whole work, on the calling thread.
    void buildDeviceList();

    /// Appends one entry per enumerated (vendorId, productId) device: the
    /// IDs, the serial number from the query (empty when the device does
    /// not answer) and the descriptor strings cut to 24 bytes.
    /// Entries whose HID path is in `skipPaths` are left out.
    void discoverDevices(uint16_t vendorId, uint16_t productId, std::list<USBDeviceInfo>* list,
                         const std::vector<std::string>& skipPaths = {});
    /// The devices of (vendorId, productId) that answer the query.
    uint32_t numberOfDevices(uint16_t vendorId, uint16_t productId);
    /// With a non-empty serial number: the first device of the family whose
    /// query reply carries it.  Without: the device when exactly one is
    /// enumerated.  Null otherwise.
    std::unique_ptr<HidDevice> openDevice(uint16_t vendorId, uint16_t productId,
                                          const char* serialNumber);
    /// Opens entry and asks it for its serial number; the open device when it
    /// equals serialNumber, else null (the device is closed).
    std::unique_ptr<HidDevice> checkDevice(const HidDeviceInfo& entry, const char* serialNumber);
    /// The serial number of entry into out (kSerialBytes, zero-terminated);
    /// false when it cannot be opened, has no query or does not answer.
    bool getDeviceSerial(const HidDeviceInfo& entry, char* out);
    /// Reads one reply of at most size bytes into buffer within
    /// kReplyTimeoutMs; the record bytes stored, and error 0 or a
    /// ReceiveError (ERROR_RX_TIMEOUT when the device stayed silent).
    uint32_t readReply(HidDevice& device, uint8_t* buffer, uint32_t size, int& error);
    /// A query command (expect-reply set), or null.
    static std::unique_ptr<CommandTx> createCommand(uint16_t command, uint16_t length,
                                                    uint16_t param1, uint16_t param2,
                                                    const void* data);
    /// Writes the packets of a packed 512-byte buffer; bytes written or -1.
    static int sendPacket(HidDevice& device, const uint8_t* buffer);

    /// The query code for a product ID, 0 when the family has none.
    static uint16_t queryFor(uint16_t productId) noexcept;

private:
    /// Sends the family's query to an open device and copies the serial
    /// number of its reply; false on any failure (logged when detail given).
    bool querySerial(HidDevice& device, uint16_t productId, char* out, bool logFailures,
                     const HidDeviceInfo& entry, const char* requested);

    USBCommsInfo* settings_ = nullptr;
    ConnectionStatus* status_ = nullptr;
    std::unique_ptr<HidDevice>* deviceOut_ = nullptr;
    USBDeviceInfo* deviceInfoOut_ = nullptr;
    std::list<USBDeviceInfo>* list_ = nullptr;
    std::mutex doneLock_;
    std::condition_variable doneChanged_;
    bool done_ = false; // guarded by doneLock_
    const int mode_;
    const uint32_t lnpOption_;
};

} // namespace QuorixSDK
