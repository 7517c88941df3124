// The exported functions that fill and read CommsInfo records: the
// application describes a connection with them before opening it, then may
// change any field (most often the USB product ID).
//
// Texts are cut to the field's capacity and always stay zero-terminated; a
// null record is ignored (the fill functions) or answered with null (the
// access functions).
//
// Thread safety: any thread; the caller owns the record.
#include "quorix/QuorixSDK.h"

#include "api/InternalEntry.h"

#include <cstdint>
#include <cstring>

namespace {

/// Copies at most capacity - 1 characters of text and terminates the field;
/// the field was zeroed before, so the terminator is already there.
template <size_t N> void copyText(char (&field)[N], const char* text)
{
    if (text == nullptr)
        return;
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

} // namespace

namespace QuorixSDK {

void fillSerialCommsInfo(CommsInfo* info, const char* port, std::uint32_t timeout,
                         std::uint32_t portTimeout) noexcept
{
    if (info == nullptr)
        return;
    SerialCommsInfo& serial = info->settings.serial;
    std::memset(serial.port, 0, sizeof serial.port);
    std::memset(serial.reserved, 0, sizeof serial.reserved);
    info->type = eCommsTypeSerial;
    serial.baudrate = QUORIX_DEFAULT_BAUDRATE;
    serial.bytesize = 8;
    serial.parity = 0;
    serial.stopbits = 1;
    serial.flowcontrol = 0;
    serial.timeout = timeout;
    serial.portTimeout = portTimeout;
    copyText(serial.port, port);
}

void fillUSBCommsInfo(CommsInfo* info, const char* serialNumber, std::uint32_t timeout) noexcept
{
    if (info == nullptr)
        return;
    USBCommsInfo& usb = info->settings.usb;
    info->type = eCommsTypeUSB;
    usb.vendorID = QUORIX_DEFAULT_VENDOR_ID;
    usb.productID = eUSBProductIDAny;
    usb.timeout = timeout;
    std::memset(usb.serialNumber, 0, sizeof usb.serialNumber);
    std::memset(usb.reserved1, 0, sizeof usb.reserved1);
    std::memset(usb.reserved2, 0, sizeof usb.reserved2);
    copyText(usb.serialNumber, serialNumber);
}

} // namespace QuorixSDK

using QuorixSDK::fillSerialCommsInfo;
using QuorixSDK::fillUSBCommsInfo;

extern "C" {

QUORIX_API void quorixInitialiseSerialCommsInfoEx(CommsInfo* info, const char* port,
                                                  uint32_t timeout, uint32_t portTimeout)
{
    try {
        fillSerialCommsInfo(info, port, timeout, portTimeout);
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing may cross the C boundary
    }
}

QUORIX_API void quorixInitialiseSerialCommsInfo(CommsInfo* info, const char* port)
{
    try {
        fillSerialCommsInfo(info, port, QUORIX_DEFAULT_TIMEOUT_MS, QUORIX_DEFAULT_PORT_TIMEOUT_MS);
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing may cross the C boundary
    }
}

QUORIX_API void quorixInitialiseUSBCommsInfoEx(CommsInfo* info, const char* serialNumber,
                                               uint32_t timeout)
{
    try {
        fillUSBCommsInfo(info, serialNumber, timeout);
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing may cross the C boundary
    }
}

QUORIX_API void quorixInitialiseUSBCommsInfo(CommsInfo* info, const char* serialNumber)
{
    try {
        fillUSBCommsInfo(info, serialNumber, QUORIX_DEFAULT_TIMEOUT_MS);
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing may cross the C boundary
    }
}

QUORIX_API SerialCommsInfo* quorixGetSerialCommsInfo(CommsInfo* info)
{
    return info != nullptr && info->type == eCommsTypeSerial ? &info->settings.serial : nullptr;
}

QUORIX_API USBCommsInfo* quorixGetUSBCommsInfo(CommsInfo* info)
{
    return info != nullptr && info->type == eCommsTypeUSB ? &info->settings.usb : nullptr;
}

} // extern "C"
