// BusDevice: what every device on the instrument bus has in common — its
// type, the back pointer to its controller, records filled from its replies
// under a lock of their own, the identity block it writes to the log, and
// the parameter writes it sends.
//
// Each device class derives from BusDevice<its interface> (IHumidityController,
// ILiquidNitrogenPump, ...), which answers false for every value: a class
// overrides only the value operations of the values it owns.
//
// The identity of a device is laid out like the controller's own identity
// record: u32 model code at 0, name char[25] at 4, serial char[17] at 29,
// hardware version char[6] at 46, firmware version from 52 on.  The fields
// come from the wire and need not be terminated, so every read is bounded by
// its field and by the record (see DetailsText).
//
// Thread safety: records are copied in and out whole under their own mutex;
// the receive thread fills them while application threads read them.
#pragma once

#include "controller/IController.h"
#include "quorix/QuorixSDK.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

namespace QuorixSDK {

struct Command;

/// A record of `Size` bytes that replies fill and callers copy whole.
template <std::size_t Size> class DeviceRecord
{
public:
    static constexpr std::size_t kSize = Size;

    DeviceRecord() = default;
    ~DeviceRecord() { clear(); }
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    /// Copies `bytes` to `offset`, cut to `limit` bytes and to the record's
    /// end; an offset past the end stores nothing.
    void store(std::size_t offset, std::span<const std::uint8_t> bytes,
               std::size_t limit = Size) noexcept
    {
        if (offset >= Size)
            return;
        const std::size_t n = std::min({bytes.size(), limit, Size - offset});
        std::lock_guard<std::mutex> lock(mutex_);
        if (n != 0)
            std::memcpy(bytes_.data() + offset, bytes.data(), n);
    }
    /// The whole record.
    std::array<std::uint8_t, Size> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    /// min(`length`, Size) bytes to `buffer`; the bytes copied (0 for null).
    std::uint32_t copyTo(void* buffer, std::uint32_t length) const noexcept
    {
        if (buffer == nullptr)
            return 0;
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, Size));
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(buffer, bytes_.data(), n);
        return n;
    }
    void clear() noexcept
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.fill(0);
    }

private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, Size> bytes_{};
};

/// The identity fields of a details record as texts, each read within its
/// field and within the record: a field that fills its width without a
/// terminator is cut at the width, a record too short for a field gives an
/// empty text.
struct DetailsText
{
    explicit DetailsText(std::span<const std::uint8_t> record);
    std::uint32_t modelCode = 0;
    std::string name;
    std::string serial;
    std::string hardware;
    std::string firmware;
};

/// Offsets and widths of the identity fields.
namespace details_field {
inline constexpr std::size_t kModel = 0;
inline constexpr std::size_t kName = 4;
inline constexpr std::size_t kNameWidth = 25;
inline constexpr std::size_t kSerial = 29;
inline constexpr std::size_t kSerialWidth = 17;
inline constexpr std::size_t kHardware = 46;
inline constexpr std::size_t kHardwareWidth = 6;
inline constexpr std::size_t kFirmware = 52;
/// The firmware field is as wide as the controller's own (20 bytes) where
/// the record is long enough, else up to the record's end.
inline constexpr std::size_t kFirmwareWidth = 20;
} // namespace details_field

/// Writes the identity block at information severity: `heading`, then
/// name, serial, firmware and hardware lines, then (when `emptyLine`) an
/// empty line.  Thread-safe: yes.
void logDetails(const char* heading, std::span<const std::uint8_t> record, bool emptyLine = true);

/// Writes one information line (creation and destruction lines).
void logDeviceLine(const char* text);

/// One parameter of a parameter block: ID and raw 32 bits.
struct DeviceParameter
{
    std::uint16_t id;
    std::uint32_t bits;
};

/// The 32 bits of a float, for DeviceParameter.
std::uint32_t floatBits(float value) noexcept;

/// Sends `command` with a 96-byte parameter block holding `parameters` in
/// order, `param1`/`param2` as given, expecting a reply.  Nothing without a
/// controller.
void sendParameterBlock(IController* controller, std::uint16_t command,
                        std::initializer_list<DeviceParameter> parameters, std::uint16_t param1 = 0,
                        std::uint16_t param2 = 0);

/// The u32 at `offset` of `bytes` (0 past the end).
std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept;

template <class Interface> class BusDevice : public Interface
{
public:
    std::uint32_t type() override { return type_; }
    bool getMaxValue(StageValueType /*type*/, Variant& /*out*/) override { return false; }
    bool getMinValue(StageValueType /*type*/, Variant& /*out*/) override { return false; }
    bool getResolution(StageValueType /*type*/, Variant& /*out*/, std::uint32_t /*mode*/) override
    {
        return false;
    }
    bool getValue(StageValueType /*type*/, Variant /*in*/, Variant& /*out*/) override
    {
        return false;
    }
    bool setValue(StageValueType /*type*/, Variant /*value*/) override { return false; }

protected:
    BusDevice(std::uint32_t deviceType, IController* controller)
        : type_(deviceType), controller_(controller)
    {}

    IController* controller() const { return controller_; }
    /// The destructor's first step: the device stops reaching its controller.
    void detach() { controller_ = nullptr; }

private:
    const std::uint32_t type_;
    IController* controller_;
};

} // namespace QuorixSDK
