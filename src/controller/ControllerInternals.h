// What the parts of Controller share: the fixed codes and block offsets of
// the protocol it speaks itself, and small helpers.  Private to the
// controller's own sources.
#pragma once

#include "comms/Command.h"
#include "quorix/QuorixSDK.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QuorixSDK::controller_detail {

// Configuration kinds that do not run the standard sequence.
constexpr std::uint32_t kKindCrx170 = 7;
constexpr std::uint32_t kKindImagingStation = 10;
constexpr std::uint32_t kKindPlunger = 13;
constexpr std::uint32_t kKindSerial = 2;

// Stage groups and card codes the dispatch handles in their own way.
constexpr std::uint32_t kPlungerStageGroup = 18;
constexpr std::uint32_t kCorrelativeStageGroup = 11;
constexpr std::uint16_t kCrxMotorCardX = 10500;
constexpr std::uint16_t kCrxMotorCardY = 10501;

// Parameter IDs of the 0x0301 block the controller writes itself.
constexpr std::uint16_t kParamHoldTime = 0x0384;
constexpr std::uint16_t kParamTriggerType = 0x0385;
constexpr std::uint16_t kParamTriggerInit = 0x0386;
constexpr std::uint16_t kParamTriggerWidth = 0x0387;
constexpr std::uint16_t kParamSampleCal = 0x03D8;

constexpr float kMaxHoldTime = 3599999.0F;

// Where the three identification replies land in ConnectionInformation.
constexpr std::size_t kInfoBlock1 = 0;
constexpr std::size_t kInfoBlock2 = 172;
constexpr std::size_t kInfoBlock3 = 344;
constexpr std::size_t kInfoBlockSize12 = 172;
constexpr std::size_t kInfoBlockSize3 = 112;
constexpr std::size_t kCrxZeroFrom = 96;

static_assert(sizeof(ConnectionInformation) == 456);
static_assert(offsetof(ConnectionInformation, stageFlags) == 189);
static_assert(offsetof(ConnectionInformation, sampleCalTable) == 220);
static_assert(offsetof(ConnectionInformation, controllerWords) == 320);

inline Log* log() noexcept
{
    return Log::getInstance();
}

#define QX_INFO(...)                                                                               \
    do {                                                                                           \
        if (Log* qxLog = log())                                                                    \
            qxLog->writeInformation(__VA_ARGS__);                                                  \
    } while (0)

/// A time line of the configuration sequence: only above logging level 0.
inline void timeLine(const char* format, std::uint64_t start)
{
    if (LoggingLevel() == 0)
        return;
    const auto elapsed = static_cast<int>(GetMilliseconds() - start);
    if (Log* l = log()) {
        // The formats are the fixed texts of this file, each with one %d.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        l->writeInformation(format, elapsed);
#pragma GCC diagnostic pop
    }
}

/// Copies at most `limit` payload bytes of `reply` into the record at `offset`.
inline void copyIntoInfo(ConnectionInformation& info, std::size_t offset, std::size_t limit,
                         const Command& reply)
{
    const auto payload = reply.payload();
    const std::size_t room = std::min(limit, sizeof(ConnectionInformation) - offset);
    const std::size_t n = std::min(room, payload.size());
    std::memcpy(reinterpret_cast<std::uint8_t*>(&info) + offset, payload.data(), n);
}

/// Copies a fixed text field into a caller buffer that is zero-filled whole.
inline void copyField(char* buffer, std::uint32_t length, const char* field, std::size_t fieldSize)
{
    if (buffer == nullptr)
        return;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, field, std::min<std::size_t>(length, fieldSize));
}

/// A text field of the record as a printable, terminated string.
template <std::size_t N> struct FieldText
{
    explicit FieldText(const char (&field)[N]) { std::memcpy(text, field, N); }
    char text[N + 1] = {};
};

inline bool cardBelongsTo(std::uint16_t code, OptionBoardType kind)
{
#define QX_CARD_CODE_ROW(cardCode, typeName)                                                       \
    if (code == (cardCode) && kind == eOptionBoardType##typeName)                                  \
        return true;
    QUORIX_OPTION_BOARD_CARD_CODES(QX_CARD_CODE_ROW)
#undef QX_CARD_CODE_ROW
    return false;
}

inline Running initialRunning()
{
    Running record{};
    record.status.value = QUORIX_CONTROLLER_STATUS_INITIAL;
    return record;
}

/// The reply a controller is parsing on this thread, so that a signal from
/// inside the parse (the controller's own handlers or a bus device's) tells
/// which reply it stands for.  Nested parses restore the outer one.
struct ParsingFrame
{
    const void* controller = nullptr;
    std::uint16_t code = 0;
};

inline ParsingFrame& currentParsing() noexcept
{
    thread_local ParsingFrame frame;
    return frame;
}

class ParsingReply
{
public:
    ParsingReply(const void* controller, std::uint16_t code) : saved_(currentParsing())
    {
        currentParsing() = {controller, code};
    }
    ~ParsingReply() { currentParsing() = saved_; }
    ParsingReply(const ParsingReply&) = delete;
    ParsingReply& operator=(const ParsingReply&) = delete;

private:
    ParsingFrame saved_;
};

/// The code of the reply `controller` parses on this thread; 0 outside.
inline std::uint16_t parsingReplyCode(const void* controller) noexcept
{
    const ParsingFrame& frame = currentParsing();
    return frame.controller == controller ? frame.code : 0;
}

} // namespace QuorixSDK::controller_detail
