// The end of a connection while a stage's own thread still talks to the
// controller: it sends commands and uses a card from that thread, as a jaw
// control or script thread does.  The controller must stop that thread before
// it stops the transport and before it destroys anything, and destroy the
// stage before the cards it uses.  Run under ASan and TSan as well: a late
// send lands in a pure virtual call, a late card use in freed memory.
#include "controller/SerialController.h"

#include "ControllerTestSupport.h"
#include "SerialSim.h"
#include "TransportTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using namespace transporttest;
using test::FakeCard;
using test::FakeStage;

/// What happened to the components, in order.
class Story
{
public:
    void add(const std::string& event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    long indexOf(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i] == event)
                return static_cast<long>(i);
        return -1;
    }
    void countSend()
    {
        {
            std::lock_guard lock(mutex_);
            ++sends_;
        }
        changed_.notify_all();
    }
    bool waitForSends(int n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return sends_ >= n; });
    }
    std::atomic<bool> transmitterAliveAtStop{false};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    int sends_ = 0;
};

/// A stage with a thread of its own that keeps queueing commands and asking
/// the card in slot 1 for its type until stopThreads().
class ChattyStage : public FakeStage
{
public:
    ChattyStage(StageGroup group, IController* controller, Story& story)
        : FakeStage(group), controller_(controller), story_(story)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ChattyStage() override
    {
        halt();
        story_.add("stage destroyed");
    }
    void stopThreads() override { halt(); }

private:
    void halt()
    {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        story_.transmitterAliveAtStop =
            LineLog::instance().count("Serial transmission thread closed.") == 0;
        story_.add("stage threads stopped");
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            controller_->sendCommand(eCMDC55_GETSTATUS, 0, 0, 0, nullptr, false);
            if (ICard* card = controller_->getCard(1))
                (void)card->type();
            story_.countSend();
            lock.lock();
            // Paced like a control loop; ends at once on stopThreads().
            wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; });
        }
    }

    IController* controller_;
    Story& story_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

class RecordedCard : public FakeCard
{
public:
    RecordedCard(std::uint16_t code, std::uint16_t slot, Story& story)
        : FakeCard(code, slot), story_(story)
    {}
    ~RecordedCard() override { story_.add("card destroyed"); }

private:
    Story& story_;
};

ComponentFactories chattyFactories(Story& story)
{
    ComponentFactories f;
    f.createStage = [&story](StageGroup group, IController* controller) -> StagePtr {
        return StagePtr(new ChattyStage(group, controller, story));
    };
    // A card in every slot, whatever the box reports.
    f.createCard = [&story](std::uint16_t code, std::uint16_t slot, IController*) -> CardPtr {
        return CardPtr(new RecordedCard(code, slot, story));
    };
    return f;
}

struct TeardownCase
{
    const char* name;
    bool closeFirst; // the closer's way; otherwise destroyed while open
};

class ControllerTeardownTest : public ::testing::TestWithParam<TeardownCase>
{
protected:
    TransportEnvironment environment_;
};

TEST_P(ControllerTeardownTest, StageThreadStopsBeforeTransportAndAnythingIsDestroyed)
{
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    ASSERT_TRUE(box.ok()) << box.error();
    Story story;
    auto controller = std::make_unique<SerialController>(chattyFactories(story));
    CommsInfo info = test::simSerialInfo(box.portPath());
    ASSERT_EQ(controller->open(&info, nullptr, false), eConnectionStatusConnected);
    ASSERT_NE(controller->getStage(), nullptr);
    ASSERT_NE(controller->getCard(1), nullptr);
    ASSERT_TRUE(story.waitForSends(20));

    if (GetParam().closeFirst) {
        EXPECT_TRUE(controller->close());
    }
    controller.reset();

    const long stopped = story.indexOf("stage threads stopped");
    const long stageGone = story.indexOf("stage destroyed");
    const long cardGone = story.indexOf("card destroyed");
    ASSERT_GE(stopped, 0);
    ASSERT_GE(stageGone, 0);
    ASSERT_GE(cardGone, 0);
    EXPECT_LT(stopped, stageGone);
    EXPECT_LT(stageGone, cardGone) << "the stage uses the cards: it goes first";
    if (!GetParam().closeFirst) {
        EXPECT_TRUE(story.transmitterAliveAtStop.load())
            << "the stage's thread must stop before the transport's";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ControllerTeardownTest,
                         ::testing::Values(TeardownCase{"CloseThenDestroy", true},
                                           TeardownCase{"DestroyWhileOpen", false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace QuorixSDK
