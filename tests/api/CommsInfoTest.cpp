// The functions that fill and read connection descriptions: defaults,
// texts cut to their field and kept terminated, reserved bytes cleared, and
// the access functions answering only for their own transport.
#include "quorix/QuorixSDK.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// 0xEE in every byte makes any field or reserved byte the initialisers fail to write show up as
// non-zero.
CommsInfo dirty()
{
    CommsInfo info;
    std::memset(&info, 0xEE, sizeof info);
    return info;
}

// Used for the reserved areas and the tails of the text fields, which the initialisers must clear.
bool allZero(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(CommsInfoTest, SerialFillSetsTheLineDefaultsAndCutsThePort)
{
    CommsInfo info = dirty();
    quorixInitialiseSerialCommsInfo(&info, "/dev/ttyUSB0");
    EXPECT_EQ(info.type, static_cast<uint32_t>(eCommsTypeSerial));
    const SerialCommsInfo& s = info.settings.serial;
    EXPECT_STREQ(s.port, "/dev/ttyUSB0");
    // "/dev/ttyUSB0" is 12 characters, so byte 12 onward (terminator and the rest of the field)
    // must be zero.
    EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t*>(s.port) + 12, sizeof s.port - 12));
    EXPECT_EQ(s.baudrate, 115200u);
    EXPECT_EQ(s.bytesize, 8u);
    EXPECT_EQ(s.parity, 0u);
    EXPECT_EQ(s.stopbits, 1u);
    EXPECT_EQ(s.flowcontrol, 0u);
    EXPECT_EQ(s.timeout, 3000u);
    EXPECT_EQ(s.portTimeout, 5u);
    EXPECT_TRUE(allZero(s.reserved, sizeof s.reserved));

    const std::string longPort(100, 'p');
    // A 100-character port keeps its first 63 characters, and the last two arguments set the
    // timeout and the port timeout.
    quorixInitialiseSerialCommsInfoEx(&info, longPort.c_str(), 250, 9);
    EXPECT_EQ(std::string(info.settings.serial.port), longPort.substr(0, 63));
    EXPECT_EQ(info.settings.serial.timeout, 250u);
    EXPECT_EQ(info.settings.serial.portTimeout, 9u);

    // A null port gives an empty, terminated text.
    quorixInitialiseSerialCommsInfo(&info, nullptr);
    EXPECT_STREQ(info.settings.serial.port, "");
    // The only check is that a null description does not crash.
    quorixInitialiseSerialCommsInfo(nullptr, "/dev/ttyS0"); // ignored
}

TEST(CommsInfoTest, UsbFillAsksForAnyControllerAndCutsTheSerialNumber)
{
    CommsInfo info = dirty();
    // A null serial number leaves the whole serial-number field zero, which together with the
    // "any" product ID asks for any controller.
    quorixInitialiseUSBCommsInfo(&info, nullptr);
    EXPECT_EQ(info.type, static_cast<uint32_t>(eCommsTypeUSB));
    const USBCommsInfo& u = info.settings.usb;
    EXPECT_EQ(u.vendorID, QUORIX_DEFAULT_VENDOR_ID);
    EXPECT_EQ(u.productID, eUSBProductIDAny);
    EXPECT_EQ(u.timeout, 3000u);
    EXPECT_TRUE(allZero(reinterpret_cast<const uint8_t*>(u.serialNumber), sizeof u.serialNumber));
    EXPECT_TRUE(allZero(u.reserved1, sizeof u.reserved1));
    EXPECT_TRUE(allZero(u.reserved2, sizeof u.reserved2));

    // 26 letters are cut to the first 16.
    quorixInitialiseUSBCommsInfoEx(&info, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1500);
    EXPECT_EQ(std::string(info.settings.usb.serialNumber), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(info.settings.usb.timeout, 1500u);
    quorixInitialiseUSBCommsInfoEx(nullptr, "X", 1); // ignored
}

TEST(CommsInfoTest, AccessFunctionsAnswerOnlyForTheirTransport)
{
    CommsInfo serial{};
    quorixInitialiseSerialCommsInfo(&serial, "/dev/ttyS1");
    CommsInfo usb{};
    quorixInitialiseUSBCommsInfo(&usb, "SIM00001");
    CommsInfo other{};
    // Type 3 is neither serial nor USB, so both access functions refuse it.
    other.type = 3;

    EXPECT_EQ(quorixGetSerialCommsInfo(&serial), &serial.settings.serial);
    EXPECT_EQ(quorixGetUSBCommsInfo(&serial), nullptr);
    EXPECT_EQ(quorixGetUSBCommsInfo(&usb), &usb.settings.usb);
    EXPECT_EQ(quorixGetSerialCommsInfo(&usb), nullptr);
    EXPECT_EQ(quorixGetSerialCommsInfo(&other), nullptr);
    EXPECT_EQ(quorixGetUSBCommsInfo(&other), nullptr);
    EXPECT_EQ(quorixGetSerialCommsInfo(nullptr), nullptr);
    EXPECT_EQ(quorixGetUSBCommsInfo(nullptr), nullptr);
}

} // namespace
