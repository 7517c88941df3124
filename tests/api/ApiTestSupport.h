// Support for the tests of the C interface: a recorder of every callback the
// library delivers (with waits that end on the awaited event or a deadline),
// a fixture that installs in-process HID devices and takes the library down
// after each test, and fakes to register under a handle: a controller with a
// stage, cards and bus devices that record what reaches them.
#pragma once

#include "HidSim.h"
#include "cards/CardFactory.h"
#include "comms/CallbackSystem.h"
#include "comms/hid/HidBackend.h"
#include "controller/ConnectionManager.h"
#include "controller/FakeController.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"
#include "include/NullComponent.h"
#include "include/NullStage.h"
#include "quorix/QuorixSDK.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QuorixSDK::apitest {

using namespace std::chrono_literals;

/// Only a hang should ever reach this.
inline constexpr auto kPatience = 30s;

/// Everything the library delivered to the application's callbacks, in
/// delivery order.
class Recorder
{
public:
    enum class Kind
    {
        Connected,
        Disconnected,
        Error,
        Log,
        NewValue,
    };
    struct Event
    {
        Kind kind;
        std::uint64_t handle;
        std::uint32_t code;
        std::string text;
    };

    static constexpr std::uint32_t kMarker = 0x7E570003u;

    static Recorder& instance()
    {
        static Recorder recorder;
        return recorder;
    }

    /// Registers the recorder's callbacks through the public functions.
    static void registerAll()
    {
        quorixSetCallbackControllerConnected(&onConnected);
        quorixSetCallbackControllerDisconnected(&onDisconnected);
        quorixSetCallbackError(&onError);
        quorixSetCallbackLog(&onLog);
    }
    static void registerNewValue() { quorixSetCallbackNewValue(&onNewValue); }

    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> of(Kind kind) const
    {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const Event& e : of(Kind::Log))
            out.push_back(e.text);
        return out;
    }
    /// Errors other than the drain markers.
    std::vector<Event> errors() const
    {
        std::vector<Event> out;
        for (const Event& e : of(Kind::Error))
            if (e.code != kMarker)
                out.push_back(e);
        return out;
    }
    /// Index of the first log line containing text at or after `from`, or -1.
    long lineIndex(const std::string& text, long from = 0) const
    {
        const std::vector<std::string> all = lines();
        for (size_t i = static_cast<size_t>(from); i < all.size(); ++i)
            if (all[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }
    std::size_t lineCount(const std::string& text) const
    {
        std::size_t n = 0;
        for (const std::string& l : lines())
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    /// Waits until `count` events of `kind` (with `code`, for errors) came.
    bool waitFor(Kind kind, std::size_t count = 1, std::uint32_t code = 0,
                 std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const Event& e : events_)
                n += e.kind == kind && (kind != Kind::Error || e.code == code) ? 1 : 0;
            return n >= count;
        });
    }
    /// Waits until `done` holds for the events received so far.
    template <typename Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }
    /// Waits until `count` log lines containing `text` came: lines are
    /// delivered through the callback queue, after what they report.
    bool waitForLines(const std::string& text, std::size_t count,
                      std::chrono::milliseconds timeout = kPatience)
    {
        return waitUntil(
            [&](const std::vector<Event>& events) {
                std::size_t n = 0;
                for (const Event& e : events)
                    n += e.kind == Kind::Log && e.text.find(text) != std::string::npos ? 1 : 0;
                return n >= count;
            },
            timeout);
    }
    /// Number of new-value events received so far.
    std::size_t newValues() const { return of(Kind::NewValue).size(); }
    /// True once everything posted before the call has been delivered.
    bool drain()
    {
        std::size_t before = 0;
        for (const Event& e : events())
            before += e.kind == Kind::Error && e.code == kMarker ? 1 : 0;
        CallbackSystem::postErrorEvent(0, kMarker);
        return waitFor(Kind::Error, before + 1, kMarker);
    }

private:
    void add(Event event)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    static void onConnected(std::uint64_t handle)
    {
        instance().add({Kind::Connected, handle, 0, {}});
    }
    static void onDisconnected(std::uint64_t handle)
    {
        instance().add({Kind::Disconnected, handle, 0, {}});
    }
    static void onError(std::uint64_t handle, std::uint32_t code)
    {
        instance().add({Kind::Error, handle, code, {}});
    }
    static void onLog(LogSeverityCode severity, const char* text)
    {
        instance().add({Kind::Log, 0, static_cast<std::uint32_t>(severity), text ? text : ""});
    }
    static void onNewValue(std::uint64_t handle, ControllerStatus status)
    {
        instance().add({Kind::NewValue, handle, static_cast<std::uint32_t>(status.value), {}});
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

/// In-process HID devices installed for the test, settings reset, and the
/// library taken down at the end.
class ApiTest : public ::testing::Test
{
public:
    /// A result whose eight bytes are all 0xA5, to see which ones a row wrote.
    static Variant poisoned()
    {
        Variant v;
        v.vUint64 = 0xA5A5A5A5A5A5A5A5ULL;
        return v;
    }

protected:
    ApiTest()
    {
        ResetSettings();
        Recorder::instance().clear();
    }
    ~ApiTest() override
    {
        quorixExitSDK();
        ResetSettings();
    }

    /// Initialises the library with its log in callback mode, every line
    /// reaching the recorder.
    void initialise(std::uint32_t loggingLevel = 0)
    {
        Variant result;
        ASSERT_TRUE(quorixProcessMessage(eQuorixFunctionMsgCode_DisableLogFile, 0, &result,
                                         Variant(), Variant(), Variant()));
        Recorder::registerAll();
        ASSERT_TRUE(quorixInitialiseSDK(nullptr, nullptr, false));
        if (loggingLevel > 0) {
            ASSERT_TRUE(quorixProcessMessage(eQuorixFunctionMsgCode_SetLoggingLevel, 0, &result,
                                             Variant(loggingLevel), Variant(), Variant()));
        }
    }

    static bool message(std::uint32_t code, std::uint64_t handle, Variant& result,
                        Variant p1 = Variant(), Variant p2 = Variant(), Variant p3 = Variant())
    {
        return quorixProcessMessage(code, handle, &result, p1, p2, p3);
    }

    static Variant pointer(void* p)
    {
        Variant v;
        v.vPtr = p;
        return v;
    }

    /// Opens the attached USB box through the interface and checks that it
    /// connected; its handle goes to `handle`.
    void openUsb(std::uint64_t& handle)
    {
        CommsInfo info{};
        quorixInitialiseUSBCommsInfo(&info, nullptr);
        Variant result;
        ASSERT_TRUE(
            message(eQuorixFunctionMsgCode_OpenComms, 0, result, pointer(&info), pointer(&handle)));
        ASSERT_EQ(result.vUint32, static_cast<std::uint32_t>(eConnectionStatusConnected));
    }

    std::shared_ptr<sim::HidSim> hid_ = std::make_shared<sim::HidSim>();
    ScopedHidBackend installed_{hid_};
};

// ---------------------------------------------------------------------------
// Fakes registered under a handle
// ---------------------------------------------------------------------------

/// A stage that records what the dispatcher asks of it.
class RecordingStage : public test::NullStage<>
{
public:
    explicit RecordingStage(StageGroup group) : group_(group) {}

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> recordingStops{0};
    std::atomic<std::uint64_t> cableLimit{0};
    std::atomic<std::uint32_t> loggerRate{0};
    std::atomic<std::uint64_t> config{0};

    std::vector<std::string> recordings() const
    {
        std::lock_guard lock(mutex_);
        return recordings_;
    }

    StageGroup type() override { return group_; }
    StageConfig getStageConfig() override
    {
        StageConfig c{};
        c.value = config.load();
        return c;
    }
    std::uint64_t getStageCableLimit() override { return cableLimit.load(); }
    bool getSerial(char* buffer, std::uint32_t length) override
    {
        return copy(buffer, length, "STG-0042");
    }
    bool getName(char* buffer, std::uint32_t length) override
    {
        return copy(buffer, length, "Recording stage");
    }
    bool startHeating() override
    {
        ++starts;
        return false; // the handler reports true whatever the stage says
    }
    bool stopHeating() override
    {
        ++stops;
        return false;
    }
    void startDataRecording(const std::string& fileName) override
    {
        std::lock_guard lock(mutex_);
        recordings_.push_back(fileName);
    }
    void stopDataRecording() override { ++recordingStops; }
    void setDataLoggerRate(std::uint32_t milliseconds) override { loggerRate = milliseconds; }
    std::uint32_t getDataLoggerRate() override { return loggerRate.load(); }

private:
    static bool copy(char* buffer, std::uint32_t length, const char* text)
    {
        std::memset(buffer, 0, length);
        std::strncpy(buffer, text, length);
        return true;
    }

    const StageGroup group_;
    mutable std::mutex mutex_;
    std::vector<std::string> recordings_;
};

/// An information block of 256 bytes, filled byte by byte with
/// (offset + seed), so a copied field shows where it came from.
inline std::array<std::uint8_t, 256> patternBlock(std::uint8_t seed, std::uint32_t word0)
{
    std::array<std::uint8_t, 256> block{};
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i + seed);
    std::memcpy(block.data(), &word0, sizeof word0);
    return block;
}

class PatternCard : public test::NullCard<>
{
public:
    PatternCard(std::uint16_t code, std::uint32_t version)
        : code_(code), version_(version), block_(patternBlock(1, code))
    {}
    std::uint16_t type() override { return code_; }
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override
    {
        if (buffer == nullptr)
            return 0;
        const std::uint32_t n = std::min<std::uint32_t>(length, block_.size());
        std::memcpy(buffer, block_.data(), n);
        return n;
    }
    std::uint32_t getVersion() override { return version_; }
    const std::array<std::uint8_t, 256>& block() const { return block_; }

private:
    const std::uint16_t code_;
    const std::uint32_t version_;
    const std::array<std::uint8_t, 256> block_;
};

class PatternBusDevice : public test::NullBusDevice<>
{
public:
    PatternBusDevice(std::uint32_t type, std::uint32_t id)
        : type_(type), block_(patternBlock(7, id))
    {}
    std::uint32_t type() override { return type_; }
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override
    {
        if (buffer == nullptr)
            return 0;
        const std::uint32_t n = std::min<std::uint32_t>(length, block_.size());
        std::memcpy(buffer, block_.data(), n);
        return n;
    }
    const std::array<std::uint8_t, 256>& block() const { return block_; }

private:
    const std::uint32_t type_;
    const std::array<std::uint8_t, 256> block_;
};

/// A connected controller without a box, with an optional stage, cards by
/// slot and bus devices by type, and a raw-command reply that the test
/// delivers.
class DispatchController : public test::FakeController
{
public:
    DispatchController() : test::FakeController(true) {}

    void setStage(std::unique_ptr<RecordingStage> stage) { stage_ = std::move(stage); }
    RecordingStage* stage() { return stage_.get(); }
    PatternCard* addCard(std::uint32_t slot, std::uint16_t code, std::uint32_t version = 1)
    {
        auto card = std::make_unique<PatternCard>(code, version);
        PatternCard* raw = card.get();
        cards_[slot] = std::move(card);
        return raw;
    }
    /// A card the library's card factory makes for `code`, in `slot`.
    ICard* addLibraryCard(std::uint32_t slot, std::uint16_t code)
    {
        CardPtr card =
            CardFactory::getInstance()->create(code, static_cast<std::uint16_t>(slot - 1), this);
        ICard* raw = card.get();
        libraryCards_[slot] = std::move(card);
        return raw;
    }
    /// A slot that reports a code but has no card object.
    void setSlotCode(std::uint32_t slot, std::uint16_t code) { codes_[slot] = code; }
    PatternBusDevice* addBusDevice(std::uint32_t type, std::uint32_t id)
    {
        auto device = std::make_unique<PatternBusDevice>(type, id);
        PatternBusDevice* raw = device.get();
        devices_[type] = std::move(device);
        return raw;
    }
    void deliverRawReply() { replyHeld_ = true; }
    int replyResets() const { return replyResets_.load(); }
    /// Whether the reply was still held when the last command was queued.
    bool heldAtLastSend() const { return heldAtSend_.load(); }

    IStage* getStage() override { return stage_.get(); }
    ICard* getCard(std::uint32_t slot) override
    {
        if (const auto it = libraryCards_.find(slot); it != libraryCards_.end())
            return it->second.get();
        const auto it = cards_.find(slot);
        return it == cards_.end() ? nullptr : it->second.get();
    }
    std::uint16_t getCardType(std::uint32_t slot) override
    {
        if (const auto it = libraryCards_.find(slot); it != libraryCards_.end())
            return it->second->type();
        if (const auto it = cards_.find(slot); it != cards_.end())
            return it->second->type();
        const auto it = codes_.find(slot);
        return it == codes_.end() ? 0 : it->second;
    }
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t type) override
    {
        const auto it = devices_.find(type);
        return it == devices_.end() ? nullptr : it->second.get();
    }
    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool expectReply) override
    {
        heldAtSend_ = replyHeld_.load();
        test::FakeController::sendCommand(command, length, param1, param2, data, expectReply);
    }
    bool getIDProgCommandReplyStatus() override { return replyHeld_.load(); }
    void resetIDProgCommandReplyStatus() override
    {
        ++replyResets_;
        replyHeld_ = false;
    }
    bool getIDProgCommandReply(void* buffer, int length) override
    {
        if (!replyHeld_ || buffer == nullptr || length < 4)
            return false;
        const std::uint32_t reply = 0x0601CAFEu;
        std::memcpy(buffer, &reply, sizeof reply);
        return true;
    }

private:
    std::unique_ptr<RecordingStage> stage_;
    std::map<std::uint32_t, std::unique_ptr<PatternCard>> cards_;
    std::map<std::uint32_t, CardPtr> libraryCards_;
    std::map<std::uint32_t, std::uint16_t> codes_;
    std::map<std::uint32_t, std::unique_ptr<PatternBusDevice>> devices_;
    std::atomic<bool> replyHeld_{false};
    std::atomic<bool> heldAtSend_{false};
    std::atomic<int> replyResets_{0};
};

/// Registers `controller` with the library's connection manager, as a
/// successful open would; answers its handle.
inline std::uint64_t registerController(std::unique_ptr<IController> controller,
                                        const CommsInfo* info = nullptr,
                                        const USBDeviceInfo* device = nullptr)
{
    ControllerOwner owner = std::move(controller);
    ConnectionManager* manager = ConnectionManager::getInstance();
    const std::uint64_t handle =
        manager != nullptr ? manager->registerConnection(owner, info, device) : 0;
    // A refused fake stays alive: the test still holds a plain pointer to it
    // until its assertion on the handle stops it.
    static std::vector<ControllerOwner> refused;
    if (owner)
        refused.push_back(std::move(owner));
    return handle;
}

} // namespace QuorixSDK::apitest
