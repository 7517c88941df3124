#include "cards/CardFactory.h"

#include <array>
#include <atomic>
#include <mutex>

namespace QuorixSDK {

namespace {

// One row per range of card type codes that share a class:
//     {10500, 10502, &makeCard<MotorCard>, {0x04C6, 0x04C7}},
//     {10506, 10506, &makeCard<VtoCard>, {0x04D0, 0x04D1}},
constexpr std::array<CardTableRow, 0> kCardTable{};

std::atomic<CardFactory*> gInstance{nullptr};
std::mutex gInstanceMutex;

} // namespace

std::span<const CardTableRow> cardTable() noexcept
{
    return kCardTable;
}

CardFactory* CardFactory::getInstance() noexcept
{
    CardFactory* factory = gInstance.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    factory = gInstance.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        factory = new (std::nothrow) CardFactory;
        gInstance.store(factory, std::memory_order_release);
    }
    return factory;
}

void CardFactory::destroy() noexcept
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

CardPtr CardFactory::create(std::uint16_t typeCode, std::uint16_t slot,
                            IController* controller) const noexcept
{
    for (const CardTableRow& row : cardTable()) {
        if (typeCode < row.firstCode || typeCode > row.lastCode) {
            continue;
        }
        try {
            // A constructor that throws has its memory released by the
            // new-expression; the slot just stays empty.
            return CardPtr(row.create(typeCode, slot, controller));
        } catch (...) {
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace QuorixSDK
