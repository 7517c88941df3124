/*
 * Maps the card type code a controller reports for a slot to a card class, using one immutable
 * table of inclusive code ranges, and owns a lazily created process-wide factory. findCardRow
 * scans the rows in order and returns the first range holding the code. create() passes that row,
 * the code, the slot and the controller to the row's creator, which allocates the card. Each row
 * also carries the request codes, reply codes and block sizes that every card of its codes shares.
 * The singleton pointer is an atomic read without a lock once set; its creation and deletion are
 * serialized by one mutex.
 */
#include "cards/CardFactory.h"

#include "cards/CardBase.h"
#include "cards/DscCard.h"
#include "cards/DtcCard.h"
#include "cards/HssCard.h"
#include "cards/MotorCard.h"
#include "cards/RS232Card.h"
#include "cards/TstCard.h"
#include "cards/TtcCard.h"
#include "cards/VacuumCard.h"
#include "cards/VtoCard.h"
#include "comms/Command.h"

#include <array>
#include <atomic>
#include <mutex>

namespace QuorixSDK {

namespace {

using CardCodes = std::array<std::uint16_t, kCardReplyCodes>;

// Block sizes: information, data, third.
constexpr std::array<std::uint16_t, kCardBlocks> kMotorBlocks{112, 148, 0};
// The vacuum layout has a third block of 80 bytes; every vacuum row uses it, so the block exists
// even on rows that never request it.
constexpr std::array<std::uint16_t, kCardBlocks> kVacuumBlocks{112, 80, 80};

// CardCodes has kCardReplyCodes (4) entries and only three are given, so the last is
// zero-initialized; a 0 entry means no request or no reply.
constexpr CardCodes kMotorCodes{eCMDC5X_GETMOTORSLOTINFO1, eCMDC5X_GETMOTORSLOTINFO2, 0};
constexpr CardCodes kTstCodes{eCMDC5X_GETTSTSLOTINFO1, eCMDC5X_GETTSTSLOTINFO2, 0};
// The vacuum request list without the third code, used as the requests of the 10504, 10517 and
// 10520 rows while their reply codes still list the third block.
constexpr CardCodes kVacuumRequests{eCMDC5X_GETVACSLOTINFO1, eCMDC5X_GETVACSLOTINFO2, 0};
// Every vacuum card takes the third block; only 10519 asks for it.
constexpr CardCodes kVacuumCodes{eCMDC5X_GETVACSLOTINFO1, eCMDC5X_GETVACSLOTINFO2,
                                 eCMDC5X_GETVACSLOTINFO3};
constexpr CardCodes kDtcCodes{eCMDC5X_GETDTCSLOTINFO1, eCMDC5X_GETDTCSLOTINFO2, 0};
constexpr CardCodes kVtoCodes{eCMDC5X_GETVTOSLOTINFO1, eCMDC5X_GETVTOSLOTINFO2, 0};
constexpr CardCodes kDscCodes{eCMDC5X_GETDSCSLOTINFO1, eCMDC5X_GETDSCSLOTINFO2, 0};
constexpr CardCodes kRs232Codes{eCMDC5X_GETRS232SLOTINFO1, eCMDC5X_GETRS232SLOTINFO2, 0};
constexpr CardCodes kHssCodes{eCMDC5X_GETHSSSLOTINFO1, eCMDC5X_GETHSSSLOTINFO2, 0};
// A single code, matching the TTC row's block sizes {156, 0, 0}, which have no data or third
// block.
constexpr CardCodes kTtcCodes{eCMDC5X_GETTTCSLOTINFO1, 0, 0};

// Creation lines are stored in each row's creationLine; rows of the same class share one pointer.
constexpr const char* kMotorLine = "Extension Card Creation: Motor Card (MDS Card)";
constexpr const char* kTstLine = "Extension Card Creation: Tensile Test Card (TST Card)";
constexpr const char* kVacuumLine = "Extension Card Creation: Vacuum Card (VAC Card)";
constexpr const char* kDtcLine = "Extension Card Creation: Duel Thermal Couple Card (DTC Card)";
constexpr const char* kVtoLine = "Extension Card Creation: OSD Video Card (VTO Card)";
constexpr const char* kDscLine =
    "Extension Card Creation: Differential Scanning Calorimetry Card (DSC Card)";
constexpr const char* kRs232Line = "Extension Card Creation: RS232 Card (RS232 Card)";
constexpr const char* kHssLine = "Extension Card Creation: Halvor Shearing System Card (HSS Card)";
constexpr const char* kTtcLine = "Extension Card Creation: Triple Thermocouple Card (TTC Card)";

// clang-format off
constexpr CardTableRow kCardTable[] = {
    // codes       creator                class         line         requests         reply codes   blocks
    {10500, 10502, &makeCard<MotorCard>,  "MotorCard",  kMotorLine,  kMotorCodes,     kMotorCodes,  kMotorBlocks},
    {10503, 10503, &makeCard<TstCard>,    "TstCard",    kTstLine,    kTstCodes,       kTstCodes,    {112, 144, 0}},
    {10504, 10504, &makeCard<VacuumCard>, "VacuumCard", kVacuumLine, kVacuumRequests, kVacuumCodes, kVacuumBlocks},
    {10505, 10505, &makeCard<DtcCard>,    "DtcCard",    kDtcLine,    kDtcCodes,       kDtcCodes,    {112, 152, 0}},
    {10506, 10506, &makeCard<VtoCard>,    "VtoCard",    kVtoLine,    kVtoCodes,       kVtoCodes,    {112, 104, 0}},
    {10507, 10507, &makeCard<DscCard>,    "DscCard",    kDscLine,    kDscCodes,       kDscCodes,    {112, 68, 0}},
    {10509, 10511, &makeCard<MotorCard>,  "MotorCard",  kMotorLine,  kMotorCodes,     kMotorCodes,  kMotorBlocks},
    {10512, 10512, &makeCard<RS232Card>,  "RS232Card",  kRs232Line,  kRs232Codes,     kRs232Codes,  {112, 68, 0}},
    {10513, 10513, &makeCard<HssCard>,    "HssCard",    kHssLine,    kHssCodes,       kHssCodes,    {172, 160, 0}},
    {10517, 10517, &makeCard<VacuumCard>, "VacuumCard", kVacuumLine, kVacuumRequests, kVacuumCodes, kVacuumBlocks},
    {10519, 10519, &makeCard<VacuumCard>, "VacuumCard", kVacuumLine, kVacuumCodes,    kVacuumCodes, kVacuumBlocks},
    {10520, 10520, &makeCard<VacuumCard>, "VacuumCard", kVacuumLine, kVacuumRequests, kVacuumCodes, kVacuumBlocks},
    {10521, 10521, &makeCard<TtcCard>,    "TtcCard",    kTtcLine,    kTtcCodes,       kTtcCodes,    {156, 0, 0}},
    {10522, 10522, &makeCard<MotorCard>,  "MotorCard",  kMotorLine,  kMotorCodes,     kMotorCodes,  kMotorBlocks},
    {10530, 10530, &makeCard<TstCard>,    "TstCard",    kTstLine,    kTstCodes,       kTstCodes,    {112, 144, 0}},
    {10531, 10531, &makeCard<DscCard>,    "DscCard",    kDscLine,    kDscCodes,       kDscCodes,    {112, 68, 0}},
    {10532, 10532, &makeCard<DtcCard>,    "DtcCard",    kDtcLine,    kDtcCodes,       kDtcCodes,    {112, 152, 0}},
    {10533, 10533, &makeCard<HssCard>,    "HssCard",    kHssLine,    kHssCodes,       kHssCodes,    {172, 160, 0}},
    {10534, 10534, &makeCard<RS232Card>,  "RS232Card",  kRs232Line,  kRs232Codes,     kRs232Codes,  {112, 68, 0}},
    {10535, 10541, &makeCard<MotorCard>,  "MotorCard",  kMotorLine,  kMotorCodes,     kMotorCodes,  kMotorBlocks},
};
// clang-format on

std::atomic<CardFactory*> gInstance{nullptr};
// Serializes the slow path of getInstance() against destroy(); the fast path reads gInstance
// without it.
std::mutex gInstanceMutex;

} // namespace

// The rows ascend by first code and their ranges do not overlap, so the first match in findCardRow
// is the only one; codes in the gaps (10508, 10514 to 10516, 10518, 10523 to 10529, above 10541)
// have no class.
std::span<const CardTableRow> cardTable() noexcept
{
    // The array converts to a span over static storage, which stays valid for the whole program.
    return kCardTable;
}

const CardTableRow* findCardRow(std::uint16_t typeCode) noexcept
{
    // A linear scan of the 20 rows.
    for (const CardTableRow& row : cardTable()) {
        // Both ends are inclusive: 10537 matches the 10535 to 10541 motor row, and a one-code row
        // has firstCode equal to lastCode.
        if (typeCode >= row.firstCode && typeCode <= row.lastCode) {
            return &row;
        }
    }
    // Reached for code 0 (an empty slot) and for any code outside every range.
    return nullptr;
}

// Double-checked creation: a lock-free read first, then a second check under the mutex so two
// racing callers cannot both allocate.
CardFactory* CardFactory::getInstance() noexcept
{
    // Acquire pairs with the release store, so a caller that sees a non-null pointer also sees the
    // fully constructed factory.
    CardFactory* factory = gInstance.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // Relaxed is enough here because every store happens under the same mutex.
    factory = gInstance.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        // On allocation failure null is stored and returned, and the next call tries again.
        factory = new (std::nothrow) CardFactory;
        gInstance.store(factory, std::memory_order_release);
    }
    return factory;
}

void CardFactory::destroy() noexcept
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // The pointer is cleared by the same step that takes it, so a later getInstance() builds a new
    // factory; deleting null does nothing.
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

CardPtr CardFactory::create(std::uint16_t typeCode, std::uint16_t slot,
                            IController* controller) const noexcept
{
    // An unknown code returns before anything is allocated.
    const CardTableRow* row = findCardRow(typeCode);
    if (row == nullptr) {
        return nullptr;
    }
    try {
        // A constructor that throws has its memory released by the
        // new-expression; the slot just stays empty.
        return CardPtr(row->create(*row, typeCode, slot, controller));
    } catch (...) {
        // Any exception from the creator becomes null, which keeps the noexcept promise.
        return nullptr;
    }
}

} // namespace QuorixSDK
