// Doubles for the start/stop messages of the card families (vacuum, motors):
// cards and a tensile stage that write what they were asked into one
// journal, in order, and a controller whose slots hold such cards, report a
// code without an object, or hold an object of another family.
#pragma once

#include "ApiTestSupport.h"
#include "controller/IMotorCard.h"
#include "controller/IShearCard.h"
#include "controller/ITensileStage.h"
#include "controller/IVacuumCard.h"
#include "include/NullStage.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::apitest {

/// "start slot 3", "stop slot 1", "initialise cycle", in call order.
using Journal = std::vector<std::string>;

/// A card of `Family` with a code, writing its starts and stops.
template <typename Family> class JournalCard : public test::NullCard<Family>
{
public:
    JournalCard(std::uint16_t code, std::uint32_t slot, Journal& journal)
        : code_(code), slot_(slot), journal_(journal)
    {}
    std::uint16_t type() override { return code_; }

protected:
    void write(const char* what) { journal_.push_back(what + (" slot " + std::to_string(slot_))); }

private:
    const std::uint16_t code_;
    const std::uint32_t slot_;
    Journal& journal_;
};

class MotorCardDouble : public JournalCard<IMotorCard>
{
public:
    using JournalCard::JournalCard;
    void start() override { write("start"); }
    void stop() override { write("stop"); }
};

class VacuumCardDouble : public JournalCard<IVacuumCard>
{
public:
    using JournalCard::JournalCard;
    void start() override { write("start"); }
    void stop() override { write("stop"); }
};

/// A shear cell card whose start and stop refuse: the motor message reports
/// the card found, not its answer.
class ShearCardDouble : public JournalCard<IShearCard>
{
public:
    using JournalCard::JournalCard;
    bool start() override
    {
        write("start");
        return false;
    }
    bool stop() override
    {
        write("stop");
        return false;
    }
    bool applyValues() override { return false; }
    std::uint8_t checkValues() override { return 0; }
    std::uint8_t checkValues(const HSSVars&) override { return 0; }
    bool gotoReference() override { return false; }
    bool sensorCal(std::uint32_t) override { return false; }
    bool startJogGap(bool) override { return false; }
    bool startJogRot(bool) override { return false; }
    void sendGapVel(float) override {}
    void sendGapOverride(float) override {}
    void sendGap(float) override {}
    void sendVel(float) override {}
    void sendRate(float) override {}
    void sendFrequency(float) override {}
    void sendStrain(float) override {}
    void sendDirection(bool) override {}
    void sendMotorTorque(std::uint32_t) override {}
};

/// A card of no start/stop family (a plain card with a code).
class OtherFamilyCard : public JournalCard<ICard>
{
public:
    using JournalCard::JournalCard;
};

/// A stage of a given group and configuration that answers nothing else.
template <typename Base> class ConfiguredStage : public test::NullStage<Base>
{
public:
    ConfiguredStage(StageGroup group, std::uint64_t config) : group_(group), config_(config) {}

    StageGroup type() override { return group_; }
    StageConfig getStageConfig() override
    {
        StageConfig c{};
        c.value = config_;
        return c;
    }

private:
    const StageGroup group_;
    const std::uint64_t config_;
};

/// A tensile test stage in cycle mode or not, writing its cycle
/// initialisation.
class TensileStageDouble : public ConfiguredStage<ITensileStage>
{
public:
    TensileStageDouble(StageGroup group, std::uint64_t config, bool cycleMode, Journal& journal)
        : ConfiguredStage(group, config), cycleMode_(cycleMode), journal_(journal)
    {}

    bool isCycleModeEnabled() override { return cycleMode_; }
    void initialiseCycleSequence() override { journal_.emplace_back("initialise cycle"); }
    void setCycleInitialise() override {}

    void calibrateDistance() override {}
    void calibrateForce(std::uint16_t) override {}
    void zeroForce() override {}
    void zeroPosition() override {}
    bool isVelocityModeEnabled() override { return !cycleMode_; }
    bool isStepModeEnabled() override { return false; }
    bool isForceModeEnabled() override { return false; }
    bool isRelaxModeEnabled() override { return false; }
    bool isStopModeEnabled() override { return false; }
    void unsetCycleInitialise() override {}
    bool cycleInitialise() override { return false; }
    void setCyclesRemaining(std::uint32_t) override {}
    std::uint32_t getCyclesRemaining() override { return 0; }
    void setCycleReferencePosition(float) override {}
    float getCycleReferencePosition() override { return 0.0F; }
    void setCycleReferenceDirection(bool) override {}
    bool getCycleReferenceDirection() override { return false; }
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }
    void home() override {}
    bool isHoming() override { return false; }
    bool prepareHoming() override { return false; }
    void cancelHoming() override {}

private:
    const bool cycleMode_;
    Journal& journal_;
};

/// A connected controller with an optional stage and what its slots hold.
class SlotsController : public test::FakeController
{
public:
    SlotsController() : test::FakeController(true) {}

    void setStage(std::unique_ptr<IStage> stage) { stage_ = std::move(stage); }
    /// A card object of type `Card` with `code` in `slot`.
    template <typename Card> void fit(std::uint32_t slot, std::uint16_t code, Journal& journal)
    {
        cards_[slot] = std::make_unique<Card>(code, slot, journal);
        codes_[slot] = code;
    }
    /// A slot that reports `code` but holds no card object.
    void setSlotCode(std::uint32_t slot, std::uint16_t code) { codes_[slot] = code; }

    IStage* getStage() override { return stage_.get(); }
    ICard* getCard(std::uint32_t slot) override
    {
        const auto it = cards_.find(slot);
        return it == cards_.end() ? nullptr : it->second.get();
    }
    std::uint16_t getCardType(std::uint32_t slot) override
    {
        const auto it = codes_.find(slot);
        return it == codes_.end() ? 0 : it->second;
    }

private:
    std::unique_ptr<IStage> stage_;
    std::map<std::uint32_t, std::unique_ptr<ICard>> cards_;
    std::map<std::uint32_t, std::uint16_t> codes_;
};

/// What a slot holds in a case: a card of the family its code names, no
/// object at all, or an object of another family.
enum class Holds
{
    eFamilyCard,
    eNothing,
    eOtherFamily,
};

struct Fitted
{
    std::uint32_t slot;
    std::uint16_t code;
    Holds holds = Holds::eFamilyCard;
};

/// Fits the slots: vacuum codes get a vacuum card, shear cell codes a shear
/// cell card, every other code a motor card.
inline void fitSlots(SlotsController& controller, const std::vector<Fitted>& slots,
                     Journal& journal)
{
    const auto isOneOf = [](std::uint16_t code, std::initializer_list<std::uint16_t> codes) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    for (const Fitted& f : slots) {
        if (f.holds == Holds::eNothing)
            controller.setSlotCode(f.slot, f.code);
        else if (f.holds == Holds::eOtherFamily)
            controller.fit<OtherFamilyCard>(f.slot, f.code, journal);
        else if (isOneOf(f.code, {10504, 10517, 10519, 10520}))
            controller.fit<VacuumCardDouble>(f.slot, f.code, journal);
        else if (isOneOf(f.code, {10513, 10533}))
            controller.fit<ShearCardDouble>(f.slot, f.code, journal);
        else
            controller.fit<MotorCardDouble>(f.slot, f.code, journal);
    }
}

} // namespace QuorixSDK::apitest
