// Test doubles for Controller: a transport that hands every command to a
// simulated box on a thread of its own (the box's replies come back through
// parseReply on that thread, as from a receive thread), and fake stages,
// cards and bus devices that record what reaches them and answer the values
// a test gives them.
#pragma once

#include "SimDevice.h"
#include "comms/Command.h"
#include "comms/PacketCodec.h"
#include "controller/Controller.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK::test {

/// What a fake component has seen and how it answers values.
class FakeBehaviour
{
public:
    // Called from each fake's parseReply, which SimTransportController runs on its worker thread,
    // so the lock is needed while a test reads from its own thread.
    void addReply(std::uint16_t code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(code);
    }
    // Returns a copy taken under the lock, so a test can inspect it while the worker keeps
    // appending.
    std::vector<std::uint16_t> replies() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    // Counts matching codes: with replies [5, 7, 5], count(5) gives 2 and count(9) gives 0.
    std::size_t count(std::uint16_t code) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (std::uint16_t c : replies_)
            n += c == code ? 1 : 0;
        return n;
    }
    /// The object answers `type` with `value` (all five operations; setValue
    /// answers `accepts`).
    void own(StageValueType type, std::uint32_t value, bool accepts = true)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call for the same type replaces the earlier value and acceptance.
        owned_[type] = {value, accepts};
    }
    // Returns false for a type never given to own, leaving out untouched; otherwise it writes only
    // vUint32 and leaves the Variant's other fields as the caller passed them.
    bool answer(StageValueType type, Variant& out) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = owned_.find(type);
        if (it == owned_.end())
            return false;
        out.vUint32 = it->second.first;
        return true;
    }
    // Only owned types are counted: after own(t, 3, false), setValue(t) returns false and sets()
    // becomes 1, while setValue on an unowned type returns false and leaves sets() unchanged.
    bool accept(StageValueType type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = owned_.find(type);
        if (it == owned_.end())
            return false;
        ++sets_;
        return it->second.second;
    }
    int sets() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sets_;
    }

private:
    // Mutable so the const readers (replies, count, answer, sets) can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::uint16_t> replies_;
    // Maps each owned value type to the value it answers and whether setValue is accepted.
    std::map<StageValueType, std::pair<std::uint32_t, bool>> owned_;
    int sets_ = 0;
};

// The group comes from the factory; config and cableLimit are filled only by parseReply, and
// resets counts calls to reset.
class FakeStage : public IStage
{
public:
    explicit FakeStage(StageGroup group) : group_(group) {}
    FakeBehaviour behaviour;
    std::atomic<int> resets{0};
    std::atomic<std::uint64_t> config{0};

    StageGroup type() override { return group_; }
    // Every field of the returned config except value keeps its zero initial value.
    StageConfig getStageConfig() override
    {
        StageConfig c{};
        c.value = config.load();
        return c;
    }
    // Stays 0 until a cable-limit reply has been parsed, unless a test stores a value directly.
    std::uint64_t getStageCableLimit() override { return cableLimit.load(); }
    bool getSerial(char*, std::uint32_t) override { return false; }
    bool getName(char*, std::uint32_t) override { return false; }
    bool getMaxValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getMinValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getResolution(StageValueType t, Variant& out, std::uint32_t) override
    {
        return behaviour.answer(t, out);
    }
    bool getValue(StageValueType t, Variant, Variant& out) override
    {
        return behaviour.answer(t, out);
    }
    bool setValue(StageValueType t, Variant) override { return behaviour.accept(t); }
    void reset() override { ++resets; }
    bool startHeating() override { return false; }
    bool stopHeating() override { return false; }
    // Records the reply code first, so count() sees every reply even those it also decodes.
    void parseReply(const Command* reply) override
    {
        behaviour.addReply(reply->command);
        // The 64-bit value is built from the word at payload offset 0 as the low half and the word
        // at offset 4 as the high half; a word readU32 cannot supply counts as 0.
        if (reply->command == eCMDC5X_GETSTAGECABLELIMIT)
            cableLimit = readU32(reply->payload(), 0).value_or(0) |
                         (std::uint64_t{readU32(reply->payload(), 4).value_or(0)} << 32);
        if (reply->command == eCMDC5X_GETSTAGECONFIG)
            config = readU32(reply->payload(), 0).value_or(0) |
                     (std::uint64_t{readU32(reply->payload(), 4).value_or(0)} << 32);
    }
    void startDataRecording(const std::string&) override {}
    void stopDataRecording() override {}
    void configureDataHeader() override {}
    void setDataLoggerRate(std::uint32_t) override {}
    std::uint32_t getDataLoggerRate() override { return 0; }

    // Public and atomic so the worker thread can write it while a test thread reads it.
    std::atomic<std::uint64_t> cableLimit{0};

private:
    StageGroup group_;
};

// The card code and slot come from the factory; inits counts calls to init.
class FakeCard : public ICard
{
public:
    FakeCard(std::uint16_t code, std::uint16_t slot) : code_(code), slot_(slot) {}
    FakeBehaviour behaviour;
    std::atomic<int> inits{0};
    // Not part of ICard; lets a test check which slot the factory was asked for.
    std::uint16_t slot() const { return slot_; }

    std::uint16_t type() override { return code_; }
    bool getMaxValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getMinValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getResolution(StageValueType t, Variant& out, std::uint32_t) override
    {
        return behaviour.answer(t, out);
    }
    bool getValue(StageValueType t, Variant, Variant& out) override
    {
        return behaviour.answer(t, out);
    }
    bool setValue(StageValueType t, Variant) override { return behaviour.accept(t); }
    void parseReply(const Command* reply) override { behaviour.addReply(reply->command); }
    void init() override { ++inits; }
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }
    std::uint32_t getVersion() override { return 1; }

private:
    std::uint16_t code_;
    std::uint16_t slot_;
};

// Keeps the bus type it was created with and answers values through its FakeBehaviour like the
// other fakes.
class FakeDevice : public IInstrumentBusDevice
{
public:
    explicit FakeDevice(std::uint32_t type) : type_(type) {}
    FakeBehaviour behaviour;

    std::uint32_t type() override { return type_; }
    bool getMaxValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getMinValue(StageValueType t, Variant& out) override { return behaviour.answer(t, out); }
    bool getResolution(StageValueType t, Variant& out, std::uint32_t) override
    {
        return behaviour.answer(t, out);
    }
    bool getValue(StageValueType t, Variant, Variant& out) override
    {
        return behaviour.answer(t, out);
    }
    bool setValue(StageValueType t, Variant) override { return behaviour.accept(t); }
    void parseReply(const Command* reply) override { behaviour.addReply(reply->command); }
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }

private:
    std::uint32_t type_;
};

/// Factories that make fakes and remember them (borrowed pointers, owned by
/// the controller).  Card code 0 is an empty slot; stage group 10 has no class.
struct FakeFactories
{
    // Guards the three lists, since the factory lambdas and deviceCount may run on different
    // threads.
    std::mutex mutex;
    std::vector<FakeStage*> stages;
    std::vector<FakeCard*> cards;
    std::vector<FakeDevice*> devices;

    // The lambdas capture this, so this object must outlive any controller that holds the returned
    // factories.
    ComponentFactories make()
    {
        ComponentFactories f;
        f.createStage = [this](StageGroup group, IController*) -> StagePtr {
            if (group == 10)
                return nullptr;
            // The fake is created before the lock is taken; the lock covers only the push into the
            // list.
            auto* stage = new FakeStage(group);
            std::lock_guard<std::mutex> lock(mutex);
            stages.push_back(stage);
            // Ownership goes to the smart pointer; the raw pointer kept in stages becomes dangling
            // once the controller drops the stage.
            return StagePtr(stage);
        };
        f.createCard = [this](std::uint16_t code, std::uint16_t slot, IController*) -> CardPtr {
            if (code == 0)
                return nullptr;
            auto* card = new FakeCard(code, slot);
            std::lock_guard<std::mutex> lock(mutex);
            cards.push_back(card);
            return CardPtr(card);
        };
        // Unlike the other two factories, this one never returns null: each bus type gets a
        // device.
        f.createBusDevice = [this](std::uint32_t type, IController*) -> BusDevicePtr {
            auto* device = new FakeDevice(type);
            std::lock_guard<std::mutex> lock(mutex);
            devices.push_back(device);
            return BusDevicePtr(device);
        };
        return f;
    }
    std::size_t deviceCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return devices.size();
    }
};

/// A Controller whose transport is a simulated box (serial framing) served by
/// a worker thread: commands are packed with the library's codec, the box's
/// frames are put together again and handed to parseReply on the worker.
class SimTransportController : public Controller
{
public:
    // The worker thread is started in the body, after every member it touches (device_, mutex_,
    // queue_, the condition variables) has been constructed, so run never sees a half-built
    // object.
    SimTransportController(sim::SimConfig config, ComponentFactories factories,
                           std::uint32_t transport = kControllerTransportUSB)
        : Controller(std::move(factories)), device_(std::move(config), kSerialFraming),
          transport_(transport)
    {
        worker_ = std::thread([this] { run(); });
    }
    // Stops the worker before the members it uses (device_, queue_, the parseReply target) are
    // destroyed.
    ~SimTransportController() override { stop(); }

    /// Stops the worker; the controller then queues nothing.
    void stop()
    {
        {
            // stop_ is set under the lock so the worker's wait predicate cannot miss it between
            // its check and its sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // The joinable check lets stop be called twice, for example by a test and then by the
        // destructor.
        if (worker_.joinable())
            worker_.join();
    }

    sim::SimDevice& device() { return device_; }
    /// The request codes the box has seen, in order.
    std::vector<std::uint16_t> requests()
    {
        // Built from the simulated box's wire log, so it lists what reached the box, not what is
        // still queued.
        std::vector<std::uint16_t> codes;
        for (const sim::WireRecord& r : device_.wireLog().records(sim::WireEvent::Request))
            codes.push_back(r.command);
        return codes;
    }
    /// Waits until the worker has nothing queued and nothing due.
    bool waitIdle(std::chrono::milliseconds timeout)
    {
        // Returns at once if already idle; idle_ becomes true only when the worker itself finds
        // nothing queued and no frame due, and false is returned on timeout.
        std::unique_lock<std::mutex> lock(mutex_);
        return idleChanged_.wait_for(lock, timeout, [this] { return queue_.empty() && idle_; });
    }
    void setWaits(const ConfigurationWaits& waits) { setConfigurationWaits(waits); }

    // --- transport -----------------------------------------------------------
    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool /*expectReply*/) override
    {
        // The length is stored even when data is null or longer than kCommandPayloadCapacity; in
        // those cases no payload bytes are copied.
        Command c = Command::make(command, param1, param2);
        c.length = length;
        if (data != nullptr && length <= kCommandPayloadCapacity)
            std::memcpy(c.data, data, length);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // After stop, commands are dropped without being recorded anywhere.
            if (stop_)
                return;
            queue_.push_back(c);
            // Cleared here so a waitIdle call made just after sending cannot return before the
            // worker has handled this command.
            idle_ = false;
        }
        wake_.notify_all();
    }
    void flushCommandQueue() override
    {
        // Removes only commands the worker has not yet taken; a batch already swapped out is still
        // sent.
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    bool CommandExist(std::uint16_t command) override
    {
        // Sees only commands still waiting in queue_, not the batch the worker is currently
        // sending.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Command& c : queue_)
            if (c.command == command)
                return true;
        return false;
    }
    ConnectionStatus open(CommsInfo*, USBDeviceInfo*, bool) override { return ConnectionStatus{}; }
    bool close() override { return true; }
    bool hasConnection() override { return true; }
    std::uint32_t type() override { return transport_; }
    std::uint32_t getDataRate() override { return 0; }
    bool setDataRate(std::uint32_t) override { return false; }
    bool setRxTimeout(std::uint64_t) override { return false; }

private:
    // Each pass takes all queued commands, packs them with serial framing and feeds the packets to
    // the box, then passes every frame due by now through the reassembler and hands complete
    // replies to parseReply on this thread.
    void run()
    {
        // Lives across passes, so a reply whose frames fall due in different passes is still put
        // together.
        Reassembler reassembler(kSerialFraming);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            std::deque<Command> batch;
            // Swapping empties queue_ under the lock, leaving sendCommand free to append while
            // this batch is sent.
            batch.swap(queue_);
            // The lock is released while calling the box and parseReply; std::mutex is not
            // recursive, so code reached from parseReply that calls sendCommand would otherwise
            // block forever.
            lock.unlock();
            for (const Command& c : batch) {
                CommandPackets buffer{};
                const PackResult packed = packCommand(buffer, c, kSerialFraming);
                for (std::size_t i = 0; i < packed.packets; ++i)
                    device_.receivePacket(packetAt(buffer, i));
            }
            for (const auto& frame : device_.takeDue(sim::SimDevice::Clock::now())) {
                if (reassembler.feed(frame) == ReassemblyStatus::eComplete)
                    parseReply(&reassembler.command());
            }
            // Read before relocking; empty when the box has no frame scheduled.
            const auto due = device_.nextDue();
            lock.lock();
            // Rechecked because stop may have been requested while the lock was released.
            if (stop_)
                break;
            // Not idle while the box still holds frames due later, so waitIdle keeps waiting for
            // pending replies.
            if (queue_.empty() && !due) {
                idle_ = true;
                idleChanged_.notify_all();
            }
            auto ready = [this] { return stop_ || !queue_.empty(); };
            // wait_until returns at the due time even with nothing queued, and the next pass then
            // collects the frames that have come due.
            if (due)
                wake_.wait_until(lock, *due, ready);
            else
                wake_.wait(lock, ready);
        }
    }

    // Built with the same serial framing the packer and reassembler use.
    sim::SimDevice device_;
    std::uint32_t transport_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    std::deque<Command> queue_;
    bool stop_ = false;
    bool idle_ = true;
    // Declared last and assigned in the constructor body.
    std::thread worker_;
};

/// A controller without a box: it records the commands it is asked to queue.
/// Replies are fed by the test with parseReply.
class DirectController : public Controller
{
public:
    explicit DirectController(ComponentFactories factories,
                              std::uint32_t transport = kControllerTransportUSB)
        : Controller(std::move(factories)), transport_(transport)
    {}
    // A copy of the arguments of one sendCommand call; data is empty when no data pointer was
    // given.
    struct Sent
    {
        std::uint16_t command, length, param1, param2;
        std::vector<std::uint8_t> data;
    };
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    void clearSent()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.clear();
    }

    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool) override
    {
        // The expectReply flag is ignored, and length bytes are copied from data with no capacity
        // check.
        Sent s{command, length, param1, param2, {}};
        if (data != nullptr)
            s.data.assign(static_cast<const std::uint8_t*>(data),
                          static_cast<const std::uint8_t*>(data) + length);
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(std::move(s));
    }
    // There is no queue here, so flushing does nothing and no command is ever reported as queued.
    void flushCommandQueue() override {}
    bool CommandExist(std::uint16_t) override { return false; }
    ConnectionStatus open(CommsInfo*, USBDeviceInfo*, bool) override { return ConnectionStatus{}; }
    bool close() override { return true; }
    bool hasConnection() override { return true; }
    std::uint32_t type() override { return transport_; }
    std::uint32_t getDataRate() override { return 0; }
    bool setDataRate(std::uint32_t) override { return false; }
    bool setRxTimeout(std::uint64_t) override { return false; }

private:
    std::uint32_t transport_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

// Builds a reply as the box would send it, for a test to hand to parseReply.
inline Command reply(std::uint16_t code, std::vector<std::uint8_t> payload = {},
                     std::uint16_t p1 = 0)
{
    Command c = Command::make(code, p1);
    c.setPayload(payload);
    return c;
}

// Each word is written least significant byte first: words32({0x01020304}) gives bytes 04 03 02
// 01.
inline std::vector<std::uint8_t> words32(std::initializer_list<std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return bytes;
}

/// The one parameter of a 0x0301 block: (ID, float value); (0, -1) when the
/// block does not hold exactly one.
inline std::pair<std::uint16_t, float> singleParameter(const DirectController::Sent& s)
{
    MultiCommand block;
    // Parses the recorded payload bytes as a multi-parameter block; the ID and value come from its
    // first entry.
    if (!MultiCommand::fromBytes(s.data, block) || block.parameterCount() != 1)
        return {0, -1.0F}; // not a one-parameter block
    return {block.ids[0], block.floatAt(0)};
}

inline CommsInfo usbInfo(std::uint16_t productId)
{
    // Only the transport type and USB product ID are set; every other field stays zero.
    CommsInfo info{};
    info.type = eCommsTypeUSB;
    info.settings.usb.productID = productId;
    return info;
}

inline CommsInfo serialInfo()
{
    // Only the transport type is set; every other field stays zero.
    CommsInfo info{};
    info.type = eCommsTypeSerial;
    return info;
}

/// Serial settings for a simulated box's pseudo-terminal at `port`: the
/// line settings a real box uses, and a reply time-out long enough for a
/// loaded machine.
inline CommsInfo simSerialInfo(const std::string& port)
{
    CommsInfo info{};
    info.type = eCommsTypeSerial;
    // Copying at most size-1 bytes keeps the last byte zero from info{}, so an over-long port name
    // is cut short but still terminated.
    std::strncpy(info.settings.serial.port, port.c_str(), sizeof info.settings.serial.port - 1);
    info.settings.serial.baudrate = 115200;
    info.settings.serial.bytesize = 8;
    info.settings.serial.stopbits = 1;
    info.settings.serial.timeout = 3000;
    info.settings.serial.portTimeout = 5;
    return info;
}

} // namespace QuorixSDK::test
