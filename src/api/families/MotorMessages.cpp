#include "api/families/MotorMessages.h"

#include "api/Handlers.h"
#include "controller/ComponentLookup.h"
#include "controller/IController.h"
#include "controller/IMotorCard.h"
#include "controller/IShearCard.h"
#include "controller/IStage.h"
#include "controller/ITensileStage.h"

#include <array>
#include <span>

namespace QuorixSDK {

namespace {

/// The bit numbers of the named StageConfig flags.
enum class ConfigBit : unsigned
{
#define QX_CONFIG_BIT(bit, name) name = (bit),
    QUORIX_STAGE_CONFIG_FLAGS(QX_CONFIG_BIT)
#undef QX_CONFIG_BIT
};

/// A mask holding the given flags' bits.
template <typename... Bits> constexpr std::uint64_t anyOf(Bits... bits)
{
    return ((std::uint64_t{1} << static_cast<unsigned>(bits)) | ...);
}

constexpr std::array<StageGroup, 2> kTensileStageGroups{eStageGroupTensileTest,
                                                        eStageGroupTensileTestV2};

using Codes = std::span<const std::uint16_t>;

/// Drives the card found for `codes`; true when there was one.
using Drive = bool (*)(IController& controller, Codes codes, bool start);

/// The tensile jaw motor.  Starting in cycle mode first arms the stage's
/// cycle sequence, so the card's start takes a fresh cycle count and
/// reference position from the controller instead of going on with the
/// previous run's.  Only a stage that is a tensile test stage has a cycle
/// mode; for any other the card is simply started.
bool driveTensileMotorCard(IController& controller, Codes codes, bool start)
{
    IMotorCard* card = findCard<IMotorCard>(controller, codes);
    if (card == nullptr)
        return false;
    if (start) {
        ITensileStage* stage = findStage<ITensileStage>(controller, kTensileStageGroups);
        if (stage != nullptr && stage->isCycleModeEnabled())
            stage->initialiseCycleSequence();
        card->start();
    } else {
        card->stop();
    }
    return true;
}

struct MotorRule
{
    std::uint64_t configBits; ///< the rule applies when any of these is set
    std::uint32_t motor;
    Codes codes; ///< the slot codes of the card that carries the motor
    Drive drive;
};

constexpr std::uint64_t kAnyAxis = anyOf(ConfigBit::motorX, ConfigBit::motorY, ConfigBit::motorZ);

// In order: the first rule whose bits and motor match decides.
constexpr MotorRule kMotorRules[] = {
    {anyOf(ConfigBit::tensileStage), 5, kTensileMotorCardCodes, &driveTensileMotorCard},
    {anyOf(ConfigBit::supportsVacuum), 3, kValveMotorCardCodes, &startCard<IMotorCard>},
    {anyOf(ConfigBit::hss300Stage), 6, kShearCardCodes, &startCard<IShearCard>},
    {kAnyAxis, 0, kMotorXCardCodes, &startCard<IMotorCard>},
    {kAnyAxis, 1, kMotorYCardCodes, &startCard<IMotorCard>},
    {kAnyAxis, 2, kMotorZCardCodes, &startCard<IMotorCard>},
};

} // namespace

bool startMotors(IController& controller, IStage& stage, bool start, std::uint32_t motor)
{
    const std::uint64_t config = stage.getStageConfig().value;
    for (const MotorRule& rule : kMotorRules) {
        if ((config & rule.configBits) != 0 && motor == rule.motor)
            return rule.drive(controller, rule.codes, start);
    }
    return false;
}

bool quorixStartMotors(std::uint64_t handle, bool start, std::uint32_t motor)
{
    const std::shared_ptr<IController> controller = leaseController(handle);
    IStage* stage = controller ? controller->getStage() : nullptr;
    if (stage == nullptr)
        return false;
    return startMotors(*controller, *stage, start, motor);
}

} // namespace QuorixSDK
