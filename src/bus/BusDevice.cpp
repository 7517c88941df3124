/*
 * Implements the helpers every bus device shares: reading a details record's identity fields into
 * texts, logging them, and packing parameter writes into one MultiCommand block sent through the
 * controller. Each reader is bounded by the record it is handed, so a short or unterminated reply
 * gives empty or cut texts and zero words rather than reads past the end.
 */
#include "bus/BusDevice.h"

#include "comms/Command.h"
#include "system/Log.h"

#include <bit>

namespace QuorixSDK {

namespace {

/// The text of a field of `width` bytes at `offset`: up to its first zero
/// byte, never past the field or the record.
std::string fieldText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t width)
{
    // An offset at or past the end gives an empty text; this test also keeps record.size() -
    // offset from wrapping.
    if (offset >= record.size())
        return {};
    // Example: a 56-byte record and the firmware field at 52, width 20, give n = 4, so the text
    // runs only to the record's end.
    const std::size_t n = std::min(width, record.size() - offset);
    const auto field = record.subspan(offset, n);
    // With no zero byte in the field, end is the field's end and all n bytes are kept.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

} // namespace

DetailsText::DetailsText(std::span<const std::uint8_t> record)
    : modelCode(wordAt(record, details_field::kModel)),
      name(fieldText(record, details_field::kName, details_field::kNameWidth)),
      serial(fieldText(record, details_field::kSerial, details_field::kSerialWidth)),
      hardware(fieldText(record, details_field::kHardware, details_field::kHardwareWidth)),
      firmware(fieldText(record, details_field::kFirmware, details_field::kFirmwareWidth))
{}

void logDetails(const char* heading, std::span<const std::uint8_t> record, bool emptyLine)
{
    // Without a log instance the record is not even parsed.
    Log* log = Log::getInstance();
    if (log == nullptr)
        return;
    const DetailsText text(record);
    log->writeInformationText(heading);
    log->writeInformation("   name:     %s", text.name.c_str());
    log->writeInformation("   serial:   %s", text.serial.c_str());
    log->writeInformation("   firmware: %s", text.firmware.c_str());
    log->writeInformation("   hardware: %s", text.hardware.c_str());
    if (emptyLine)
        log->writeInformationText("");
}

void logDeviceLine(const char* text)
{
    if (Log* log = Log::getInstance())
        log->writeInformationText(text);
}

std::uint32_t floatBits(float value) noexcept
{
    // bit_cast keeps the IEEE bits exactly: 1.0F becomes 0x3F800000 and 0.0F becomes 0.
    return std::bit_cast<std::uint32_t>(value);
}

void sendParameterBlock(IController* controller, std::uint16_t command,
                        std::initializer_list<DeviceParameter> parameters, std::uint16_t param1,
                        std::uint16_t param2)
{
    if (controller == nullptr)
        return;
    // Built afresh each call; parameters go in in the order given.
    MultiCommand block;
    for (const DeviceParameter& parameter : parameters)
        block.addBits(parameter.id, parameter.bits);
    const auto bytes = block.toBytes();
    // The length sent is the block's fixed size, however few parameters were added.
    controller->sendCommand(command, static_cast<std::uint16_t>(MultiCommand::kSize), param1,
                            param2, bytes.data(), true);
}

std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    // Testing offset > size first keeps size - offset from wrapping; example: size 50, offset 48
    // leaves 2 bytes and gives 0.
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return 0;
    std::uint32_t word = 0;
    // memcpy avoids an unaligned read; the word is taken in host byte order.
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

} // namespace QuorixSDK
