/*
 * Exercises ConnectionManager, which takes ownership of a controller when it is registered and
 * hands out handles and shared leases for it. getController returns a lease that keeps the object
 * alive even after its entry is gone. unregisterConnection removes the entry and passes the last
 * reference back to the caller without closing it. The tests expect handles to be above zero, to
 * rise, to skip all ones and never to repeat, even across managers or when a new controller gets a
 * freed address. Teardown through closeAll, the destructor or the singleton's destroy takes
 * entries out first, then runs closers side by side outside the manager's lock.
 */
#include "controller/ConnectionManager.h"

#include "controller/FakeController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using test::FakeController;

CommsInfo serialInfo(const char* port)
{
    // Value-initialised, so every byte not set below is zero; sameBytes compares whole structs
    // with memcmp, so leftover bytes would make equal records differ.
    CommsInfo info{};
    info.type = eCommsTypeSerial;
    // Copies at most size minus one characters, so the zeroed last byte keeps the port terminated;
    // a longer name is cut short, not overrun.
    std::strncpy(info.settings.serial.port, port, sizeof info.settings.serial.port - 1);
    return info;
}

USBDeviceInfo usbDevice(const char* serial)
{
    USBDeviceInfo device{};
    device.productID = 2;
    std::strncpy(device.serialNumber, serial, sizeof device.serialNumber - 1);
    return device;
}

bool sameBytes(const auto& a, const auto& b)
{
    // Byte-wise equality over the whole object, padding included; it works only because both sides
    // were zero-filled before their fields were set, as serialInfo and usbDevice do.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Waits, yielding, until `done()` holds or two seconds passed.
template <typename Condition> bool waitFor(Condition done)
{
    // The two-second deadline makes a broken manager fail the test instead of hanging it; yielding
    // keeps the poll tight without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(ConnectionManager, RegistersAndLooksUpBothWays)
{
    ConnectionManager manager;
    const CommsInfo info = serialInfo("/dev/ttyQX0");
    const USBDeviceInfo device = usbDevice("QX-0001");

    ControllerOwner owner = std::make_unique<FakeController>();
    // Taken before registering, because registerConnection moves out of the owner, as the check
    // below shows.
    IController* controller = owner.get();
    const std::uint64_t handle = manager.registerConnection(owner, &info, &device);

    ASSERT_NE(handle, 0u);
    EXPECT_EQ(owner, nullptr) << "the manager owns a registered controller";
    EXPECT_EQ(manager.getController(handle).get(), controller);
    EXPECT_EQ(manager.getHandle(controller), handle);
    EXPECT_EQ(manager.connectionCount(), 1u);

    CommsInfo storedInfo{};
    ASSERT_TRUE(manager.getConnectionInfo(handle, storedInfo));
    EXPECT_TRUE(sameBytes(storedInfo, info));
    // The pair overload fills the comms record and the USB record in one call.
    std::pair<CommsInfo, USBDeviceInfo> pair{};
    ASSERT_TRUE(manager.getConnectionInfo(handle, pair));
    EXPECT_TRUE(sameBytes(pair.first, info));
    EXPECT_TRUE(sameBytes(pair.second, device));
}

TEST(ConnectionManager, TheControllerLearnsItsHandleAndKeepsItForItsClose)
{
    // The receive thread stamps events with the handle the controller holds,
    // without a lookup in the map; the events of a close, after
    // unregistration, still belong to that handle.
    struct HandleKeeper : FakeController
    {
        // Atomic, so the write made inside registerConnection and the reads in the test don't
        // race.
        std::atomic<std::uint64_t> handle{0};
        void setConnectionHandle(std::uint64_t h) override { handle = h; }
    };
    ConnectionManager manager;
    auto owned = std::make_unique<HandleKeeper>();
    HandleKeeper* keeper = owned.get();
    ControllerOwner owner = std::move(owned);
    const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);
    ASSERT_NE(handle, 0u);
    // registerConnection pushes the new handle into the controller through setConnectionHandle
    // before it returns.
    EXPECT_EQ(keeper->handle.load(), handle);

    ControllerLease closing;
    ASSERT_TRUE(manager.unregisterConnection(handle, closing));
    // Unregistering leaves the stored handle as it was; it is not reset to zero.
    EXPECT_EQ(keeper->handle.load(), handle);
}

TEST(ConnectionManager, UnknownHandlesAndControllersFindNothing)
{
    ConnectionManager manager;
    FakeController stranger;
    const CommsInfo untouched = serialInfo("/dev/unchanged");

    // Zero is never handed out as a handle, so it finds nothing, just like an unknown number.
    EXPECT_EQ(manager.getController(0), nullptr);
    EXPECT_EQ(manager.getController(12345), nullptr);
    EXPECT_EQ(manager.getHandle(&stranger), 0u);
    // getHandle answers 0 both for a controller that was never registered and for null.
    EXPECT_EQ(manager.getHandle(nullptr), 0u);

    CommsInfo info = untouched;
    EXPECT_FALSE(manager.getConnectionInfo(12345, info));
    // A failed lookup leaves the output as it was; the caller's bytes are not cleared.
    EXPECT_TRUE(sameBytes(info, untouched));

    // Starts non-null, so the check below shows that a failed unregister clears the out-parameter.
    ControllerLease removed = std::make_shared<FakeController>();
    EXPECT_FALSE(manager.unregisterConnection(12345, removed));
    EXPECT_EQ(removed, nullptr);
}

TEST(ConnectionManager, NullControllerIsNotRegistered)
{
    ConnectionManager manager;
    ControllerOwner none;
    const CommsInfo info = serialInfo("/dev/ttyQX0");
    // An empty owner gets handle 0 and adds no entry.
    EXPECT_EQ(manager.registerConnection(none, &info, nullptr), 0u);
    EXPECT_EQ(manager.connectionCount(), 0u);
}

TEST(ConnectionManager, MissingRecordsAreStoredAsZeros)
{
    ConnectionManager manager;
    ControllerOwner owner = std::make_unique<FakeController>();
    const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);
    ASSERT_NE(handle, 0u);

    std::pair<CommsInfo, USBDeviceInfo> pair;
    // A nonzero fill pattern, so the check proves the manager wrote zeros over every byte for the
    // null records.
    std::memset(&pair.first, 0xA5, sizeof pair.first);
    std::memset(&pair.second, 0xA5, sizeof pair.second);
    ASSERT_TRUE(manager.getConnectionInfo(handle, pair));
    EXPECT_TRUE(sameBytes(pair.first, CommsInfo{}));
    EXPECT_TRUE(sameBytes(pair.second, USBDeviceInfo{}));
}

TEST(ConnectionManager, UnregisterHandsTheControllerBackOnce)
{
    ConnectionManager manager;
    const CommsInfo info = serialInfo("/dev/ttyQX0");
    ControllerOwner owner = std::make_unique<FakeController>();
    IController* controller = owner.get();
    const std::uint64_t handle = manager.registerConnection(owner, &info, nullptr);

    ControllerLease removed;
    ASSERT_TRUE(manager.unregisterConnection(handle, removed));
    EXPECT_EQ(removed.get(), controller);
    // A use count of 1 shows the manager kept no reference once the entry was removed.
    EXPECT_EQ(removed.use_count(), 1) << "the caller now holds the only reference";

    EXPECT_EQ(manager.getController(handle), nullptr);
    EXPECT_EQ(manager.getHandle(controller), 0u);
    CommsInfo stored{};
    EXPECT_FALSE(manager.getConnectionInfo(handle, stored));

    ControllerLease again;
    EXPECT_FALSE(manager.unregisterConnection(handle, again)) << "a second close finds nothing";
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(static_cast<FakeController*>(removed.get())->closeCount(), 0)
        << "unregistering does not close";
}

TEST(ConnectionManager, HandlesAreNonZeroUniqueAndAscending)
{
    ConnectionManager manager;
    std::set<std::uint64_t> seen;
    std::uint64_t previous = 0;
    // Two hundred rounds, with every other handle unregistered at once, so freed handles have a
    // chance to come back.
    for (int i = 0; i < 200; ++i) {
        ControllerOwner owner = std::make_unique<FakeController>();
        const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);
        ASSERT_NE(handle, 0u);
        ASSERT_NE(handle, ~std::uint64_t{0}) << "all ones is the flat interface's 'none'";
        // Strictly rising handles cannot repeat; the set insert below checks uniqueness on its own
        // as well.
        ASSERT_GT(handle, previous);
        ASSERT_TRUE(seen.insert(handle).second);
        previous = handle;
        if (i % 2 == 0) {
            // Closing between registrations must not make a handle come back.
            ControllerLease removed;
            ASSERT_TRUE(manager.unregisterConnection(handle, removed));
        }
    }
}

// A controller whose storage is always the same block, standing in for an
// allocator that reuses the freed address for the next controller.
class ReusedAddressController final : public FakeController
{
public:
    using FakeController::FakeController;
    // Class-specific allocation sends every new and delete of this type through the single static
    // block below, so one controller after another gets the same address.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer) noexcept;
};

// Sized and aligned for exactly one object, so only one may exist at a time.
alignas(ReusedAddressController) unsigned char gReusedBlock[sizeof(ReusedAddressController)];
bool gReusedBlockInUse = false;

void* ReusedAddressController::operator new(std::size_t size)
{
    // A second live object, or a request larger than the block, throws bad_alloc instead of
    // overlapping the block.
    if (size > sizeof gReusedBlock || gReusedBlockInUse) {
        throw std::bad_alloc();
    }
    gReusedBlockInUse = true;
    return gReusedBlock;
}

void ReusedAddressController::operator delete(void* pointer) noexcept
{
    // Only the static block is ever handed out, so any other pointer is ignored; clearing the flag
    // lets the next new reuse the block.
    if (pointer == gReusedBlock) {
        gReusedBlockInUse = false;
    }
}

TEST(ConnectionManager, StaleHandleNeverNamesALaterConnectionAtTheSameAddress)
{
    ConnectionManager manager;

    // Plain new, so the class's own operator new places the object in the shared block.
    ControllerOwner first(new ReusedAddressController);
    IController* firstAddress = first.get();
    const std::uint64_t staleHandle = manager.registerConnection(first, nullptr, nullptr);
    ASSERT_NE(staleHandle, 0u);

    // Close it completely: unregister, close, delete.
    ControllerLease removed;
    ASSERT_TRUE(manager.unregisterConnection(staleHandle, removed));
    removed->close();
    // The lease is the only reference left, so resetting it destroys the controller and frees the
    // block for the second one.
    removed.reset();

    ControllerOwner second(new ReusedAddressController);
    ASSERT_EQ(second.get(), firstAddress) << "the case needs the address to be reused";
    const std::uint64_t newHandle = manager.registerConnection(second, nullptr, nullptr);

    EXPECT_NE(newHandle, staleHandle);
    EXPECT_EQ(manager.getController(staleHandle), nullptr)
        << "an application's late call with the old handle must not reach the new box";
    EXPECT_EQ(manager.getController(newHandle).get(), firstAddress);
    // The address now maps only to the new handle, so an address never stands in for a handle.
    EXPECT_EQ(manager.getHandle(firstAddress), newHandle);

    manager.closeAll();
    // closeAll released the registered controller, and its operator delete cleared the flag again.
    EXPECT_FALSE(gReusedBlockInUse);
}

TEST(ConnectionManager, HandlesStayUniqueAcrossManagers)
{
    std::uint64_t oldHandle = 0;
    {
        ConnectionManager before;
        ControllerOwner owner = std::make_unique<FakeController>();
        oldHandle = before.registerConnection(owner, nullptr, nullptr);
    }
    ConnectionManager after;
    ControllerOwner owner = std::make_unique<FakeController>();
    const std::uint64_t newHandle = after.registerConnection(owner, nullptr, nullptr);
    EXPECT_NE(newHandle, oldHandle);
    EXPECT_EQ(after.getController(oldHandle), nullptr);
}

TEST(ConnectionManager, InfoListAppendsInHandleOrder)
{
    ConnectionManager manager;
    std::list<std::pair<CommsInfo, USBDeviceInfo>> list;
    // The caller's own entry, which getConnectionInfoList must keep, since it only appends.
    list.emplace_back(serialInfo("kept"), USBDeviceInfo{});

    // Answers true even when nothing is registered.
    EXPECT_TRUE(manager.getConnectionInfoList(list));
    ASSERT_EQ(list.size(), 1u) << "an empty manager appends nothing";

    const CommsInfo firstInfo = serialInfo("/dev/ttyQX0");
    const CommsInfo secondInfo = serialInfo("/dev/ttyQX1");
    const USBDeviceInfo secondDevice = usbDevice("QX-0002");
    ControllerOwner first = std::make_unique<FakeController>();
    ControllerOwner second = std::make_unique<FakeController>();
    manager.registerConnection(first, &firstInfo, nullptr);
    manager.registerConnection(second, &secondInfo, &secondDevice);

    EXPECT_TRUE(manager.getConnectionInfoList(list));
    ASSERT_EQ(list.size(), 3u);
    auto entry = list.begin();
    EXPECT_STREQ(entry->first.settings.serial.port, "kept");
    ++entry;
    EXPECT_TRUE(sameBytes(entry->first, firstInfo));
    // Registered with a null device record, so this entry holds zeros.
    EXPECT_TRUE(sameBytes(entry->second, USBDeviceInfo{}));
    ++entry;
    EXPECT_TRUE(sameBytes(entry->first, secondInfo));
    EXPECT_TRUE(sameBytes(entry->second, secondDevice));
}

TEST(ConnectionManager, LeaseKeepsAClosedControllerAliveUntilReleased)
{
    ConnectionManager manager;
    FakeController::Observer observer;
    ControllerOwner owner =
        std::make_unique<FakeController>(true, kControllerTransportUSB, &observer);
    const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);

    ControllerLease lease = manager.getController(handle);
    ASSERT_NE(lease, nullptr);

    // Another thread closes the connection while the lease is held.
    std::thread closer([&] {
        ControllerLease removed;
        ASSERT_TRUE(manager.unregisterConnection(handle, removed));
        // The closer removes the entry and closes through its own lease; the object lives on
        // because the test's lease still shares it.
        removed->close();
    });
    // Joined before the checks, so the close has fully finished.
    closer.join();

    EXPECT_EQ(observer.destroyed.load(), 0) << "the lease keeps the object";
    EXPECT_FALSE(lease->hasConnection());
    lease->sendCommand(0x0300, 0, 0, 0, nullptr, true);
    EXPECT_TRUE(static_cast<FakeController*>(lease.get())->sentCommands().empty())
        << "a late call reaches a closed controller, which sends nothing";
    EXPECT_EQ(manager.getController(handle), nullptr);

    lease.reset();
    // Dropping the last lease destroys the object exactly once.
    EXPECT_EQ(observer.destroyed.load(), 1);
}

// Application threads look the handle up and call the controller while
// another thread closes the connection: no call may run on a deleted object
// (ThreadSanitizer and AddressSanitizer watch this), and once the close has
// taken the entry out, lookups fail.
TEST(ConnectionManager, ConcurrentLookupsAndCloseAreSafe)
{
    ConnectionManager manager;
    FakeController::Observer observer;
    ControllerOwner owner =
        std::make_unique<FakeController>(true, kControllerTransportUSB, &observer);
    const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);

    constexpr int kReaders = 4;
    std::atomic<int> successfulCalls{0};
    std::atomic<bool> unregistered{false};
    std::atomic<int> lookupsAfterCloseThatFound{0};
    std::atomic<int> readersDone{0};

    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            for (;;) {
                // Read before the lookup: the flag is set only after unregisterConnection
                // returned, so a lease found after seeing true would be a lookup on a removed
                // entry.
                const bool closedBefore = unregistered.load();
                ControllerLease lease = manager.getController(handle);
                // A failed lookup is the only way out of the loop, so each reader ends by seeing
                // the close.
                if (!lease) {
                    break;
                }
                if (closedBefore) {
                    lookupsAfterCloseThatFound.fetch_add(1);
                }
                lease->sendCommand(0x0300, 0, 0, 0, nullptr, true);
                (void)lease->getStatus();
                (void)lease->getConnectionInformation();
                (void)manager.getHandle(lease.get());
                successfulCalls.fetch_add(1);
            }
            readersDone.fetch_add(1);
        });
    }

    // Waits for 400 calls across all readers before closing, so the close lands while the readers
    // are busy.
    ASSERT_TRUE(waitFor([&] { return successfulCalls.load() >= 100 * kReaders; }));
    ControllerLease removed;
    ASSERT_TRUE(manager.unregisterConnection(handle, removed));
    unregistered = true;
    removed->close();
    // Readers may still hold leases here; the object dies when the last of them lets go, and the
    // observer counts that single destruction.
    removed.reset();

    ASSERT_TRUE(waitFor([&] { return readersDone.load() == kReaders; }));
    for (std::thread& reader : readers) {
        reader.join();
    }
    // A nonzero count would mean a lookup reached the controller after unregistration had
    // completed.
    EXPECT_EQ(lookupsAfterCloseThatFound.load(), 0);
    EXPECT_EQ(observer.destroyed.load(), 1);
    EXPECT_FALSE(observer.destroyedDuringCall.load());
}

TEST(ConnectionManager, ConcurrentRegistrationsGetDistinctHandles)
{
    ConnectionManager manager;
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::vector<std::uint64_t>> handles(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own vector, so push_back needs no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ControllerOwner owner = std::make_unique<FakeController>();
                IController* controller = owner.get();
                const std::uint64_t handle = manager.registerConnection(owner, nullptr, nullptr);
                handles[t].push_back(handle);
                // If the reverse lookup disagrees with the handle just returned, a 0 is pushed,
                // which the checks below flag.
                if (manager.getHandle(controller) != handle) {
                    handles[t].push_back(0);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& list : handles) {
        for (std::uint64_t handle : list) {
            EXPECT_NE(handle, 0u);
            all.insert(handle);
        }
    }
    // Two hundred distinct handles means no two registrations, on any thread, got the same one.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(manager.connectionCount(), static_cast<std::size_t>(kThreads * kEach));
}

// What one closer call received, kept so it can be compared with the registration order.
struct Closed
{
    std::uint64_t handle;
    IController* controller;
};

TEST(ConnectionManager, CloseAllClosesEveryConnectionSideBySideWithoutTheLock)
{
    ConnectionManager manager;
    std::vector<std::uint64_t> handles;
    std::vector<IController*> controllers;
    for (int i = 0; i < 3; ++i) {
        ControllerOwner owner = std::make_unique<FakeController>();
        controllers.push_back(owner.get());
        handles.push_back(manager.registerConnection(owner, nullptr, nullptr));
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::vector<Closed> closed;
    bool registeredDuringTeardown = false;
    // closeAll takes entries out of the map and then calls this closer for each; the test shows
    // the calls for the first three overlap in time.
    manager.closeAll([&](std::uint64_t handle, const ControllerLease& controller) {
        // The closer runs without the manager's lock: it may call back in.
        EXPECT_EQ(manager.getHandle(controller.get()), 0u) << "taken out before it is closed";
        EXPECT_EQ(manager.getController(handle), nullptr);
        // A separate mutex, because the closers run at the same time and share arrived, closed and
        // the late registration.
        std::unique_lock lock(mutex);
        // The three first closes wait for each other: they only all get here
        // when they run at the same time.  A deadline keeps a one-by-one
        // teardown from hanging the test; it then fails below.
        if (++arrived <= 3) {
            changed.notify_all();
            // Each arrival wakes the others, and the predicate releases all three once the third
            // has come; the late fourth closer finds arrived already above 3 and does not wait.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; });
        }
        if (controller->hasConnection()) {
            controller->close();
        }
        closed.push_back({handle, controller.get()});
        if (!registeredDuringTeardown) {
            registeredDuringTeardown = true;
            // The first closer registers one more controller; closeAll must pick that entry up and
            // close it after the first three.
            ControllerOwner late = std::make_unique<FakeController>();
            controllers.push_back(late.get());
            handles.push_back(manager.registerConnection(late, nullptr, nullptr));
        }
    });

    ASSERT_EQ(closed.size(), 4u) << "a connection registered meanwhile is closed as well";
    EXPECT_EQ(arrived, 4u);
    // The three were closed side by side; the late one after them.
    std::vector<Closed> firstThree(closed.begin(), closed.begin() + 3);
    // The three concurrent closes end in no fixed order, so they are sorted by handle; handles
    // rise with registration, so the sorted order matches the vectors.
    std::sort(firstThree.begin(), firstThree.end(),
              [](const Closed& a, const Closed& b) { return a.handle < b.handle; });
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(firstThree[i].handle, handles[i]);
        EXPECT_EQ(firstThree[i].controller, controllers[i]);
    }
    // The controller registered during teardown comes fourth.
    EXPECT_EQ(closed[3].handle, handles[3]);
    EXPECT_EQ(closed[3].controller, controllers[3]);
    EXPECT_EQ(manager.connectionCount(), 0u);
}

TEST(ConnectionManager, DefaultTeardownClosesOnlyConnectedControllers)
{
    FakeController::Observer observer;
    auto connected = std::make_unique<FakeController>(true, kControllerTransportSerial, &observer);
    // One fake starts with a connection and one without; they share the observer, so its count
    // covers both.
    auto idle = std::make_unique<FakeController>(false, kControllerTransportSerial, &observer);
    // Keep the objects observable past the teardown.
    ControllerLease connectedLease;
    ControllerLease idleLease;
    {
        ConnectionManager manager;
        ControllerOwner a = std::move(connected);
        ControllerOwner b = std::move(idle);
        const std::uint64_t ha = manager.registerConnection(a, nullptr, nullptr);
        const std::uint64_t hb = manager.registerConnection(b, nullptr, nullptr);
        // Leases taken before the destructor runs keep both objects alive past it.
        connectedLease = manager.getController(ha);
        idleLease = manager.getController(hb);
        // The destructor tears down what is still registered.
    }
    EXPECT_EQ(static_cast<FakeController*>(connectedLease.get())->closeCount(), 1);
    // The default teardown closes only the controller that has a connection.
    EXPECT_EQ(static_cast<FakeController*>(idleLease.get())->closeCount(), 0);
    connectedLease.reset();
    idleLease.reset();
    // Both are destroyed once the leases go, so the manager kept no reference of its own.
    EXPECT_EQ(observer.destroyed.load(), 2);
}

TEST(ConnectionManager, SingletonTeardownClosesEverythingAndStartsAfresh)
{
    ConnectionManager* manager = ConnectionManager::getInstance();
    ASSERT_NE(manager, nullptr);
    // getInstance creates the singleton on first use and returns the same pointer afterwards.
    EXPECT_EQ(ConnectionManager::getInstance(), manager);

    FakeController::Observer observer;
    std::vector<std::uint64_t> handles;
    for (int i = 0; i < 2; ++i) {
        ControllerOwner owner =
            std::make_unique<FakeController>(true, kControllerTransportUSB, &observer);
        handles.push_back(manager->registerConnection(owner, nullptr, nullptr));
    }

    std::mutex mutex;
    std::vector<std::uint64_t> disconnected;
    // destroy calls the closer for each registered connection; the lease comes by value, so the
    // closer can drop the last reference itself.
    ConnectionManager::destroy([&](std::uint64_t handle, ControllerLease controller) {
        controller->close();
        // Resetting here destroys each controller inside the closer, so both destructions are
        // counted before destroy returns.
        controller.reset();
        std::lock_guard lock(mutex);
        disconnected.push_back(handle); // the library posts the disconnection event here
    });
    std::sort(disconnected.begin(), disconnected.end()); // closed side by side
    EXPECT_EQ(disconnected, handles);
    EXPECT_EQ(observer.destroyed.load(), 2);

    // After destroy, getInstance builds a new, empty manager in which old handles find nothing.
    ConnectionManager* fresh = ConnectionManager::getInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->connectionCount(), 0u);
    EXPECT_EQ(fresh->getController(handles[0]), nullptr);
    ConnectionManager::destroy();
    ConnectionManager::destroy(); // nothing left: does nothing
}

} // namespace
} // namespace QuorixSDK
