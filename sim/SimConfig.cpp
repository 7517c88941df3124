#include "SimConfig.h"

#include "models/ModelTable.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace QuorixSDK::sim {

namespace {

struct KindEntry
{
    SimKind kind;
    const char* name;
};

constexpr std::array<KindEntry, 4> kKinds{{
    {SimKind::Standard, "standard"},
    {SimKind::Crx170, "crx170"},
    {SimKind::Plunger, "plunger"},
    {SimKind::ImagingStation, "imaging"},
}};

struct ProfileEntry
{
    SimProfile profile;
    const char* name;
    void (*apply)(SimConfig& config);
};

// Stage configuration bits the profiles set.
constexpr uint64_t kHeater1 = 1ull << 26;
constexpr uint64_t kHeater1TempCtrl = 1ull << 27;
constexpr uint64_t kSupportsVacuum = 1ull << 48;
constexpr uint64_t kMotorX = 1ull << 49;

void vacuumStage(SimConfig& config)
{
    config.stageGroup = 4;
    config.stageConfig = kHeater1 | kHeater1TempCtrl | kSupportsVacuum | kMotorX;
    config.identity.stageName = "QX Vacuum Stage Sim";
    // X motor, valve motor, a vacuum card, and the one with the second gauge.
    config.cardSlots = {10500, 10510, 10504, 10519};
}

// Each family's profile functions sit under its heading.
// bus devices
// tensile stages
// shear cell and correlative stages
// plunger stage
// calorimetry, freeze-drying and motor-driven stages
constexpr uint64_t kMotorsXYZ = (1ull << 49) | (1ull << 50) | (1ull << 51);

void calorimetryStage(SimConfig& config, uint16_t group, const char* name)
{
    config.stageGroup = group;
    config.stageConfig = kHeater1 | kHeater1TempCtrl;
    config.identity.stageName = name;
    // A cell that stays below the sample holder's limit.
    config.identity.stageMinTemp = -150.0f;
    config.identity.stageMaxTemp = 400.0f;
}

void calorimetryV2Stage(SimConfig& config)
{
    calorimetryStage(config, 15, "QX Calorimetry V2 Sim");
}

void calorimetryV1Stage(SimConfig& config)
{
    calorimetryStage(config, 3, "QX Calorimetry V1 Sim");
}

void freezeDryingStage(SimConfig& config)
{
    config.stageGroup = 16;
    // Its chamber has the stage's vacuum gauges.
    config.stageConfig = kHeater1 | kHeater1TempCtrl | kSupportsVacuum;
    config.identity.stageName = "QX Freeze Drying Sim";
    config.identity.stageMinTemp = -60.0f;
    config.identity.stageMaxTemp = 80.0f;
}

void motorStage(SimConfig& config)
{
    config.stageGroup = 6;
    config.stageConfig = kHeater1 | kHeater1TempCtrl | kMotorsXYZ;
    config.identity.stageName = "QX Motor Stage Sim";
    // The X, Y and Z motor cards of the table.
    config.cardSlots = {10500, 10501, 10502, 0};
}

constexpr ProfileEntry kProfiles[] = {
    {SimProfile::VacuumStage, "vacuum-stage", &vacuumStage},
    // bus devices
    // tensile stages
    // shear cell and correlative stages
    // plunger stage
    // calorimetry, freeze-drying and motor-driven stages
    {SimProfile::CalorimetryStage, "calorimetry-stage", &calorimetryV2Stage},
    {SimProfile::CalorimetryV1Stage, "calorimetry-v1-stage", &calorimetryV1Stage},
    {SimProfile::FreezeDryingStage, "freeze-drying-stage", &freezeDryingStage},
    {SimProfile::MotorStage, "motor-stage", &motorStage},
};

constexpr std::array<LoadCell, 5> kLoadCells{{
    {20200, 20.0f},
    {20201, 200.0f},
    {20202, 2.0f},
    {20203, 500.0f},
    {20204, 600.0f},
}};

} // namespace

void applyProfile(SimProfile profile, SimConfig& config)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profile == profile) {
            entry.apply(config);
        }
    }
}

bool parseProfile(const std::string& text, SimProfile& profile)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (text == entry.name) {
            profile = entry.profile;
            return true;
        }
    }
    return false;
}

const char* profileName(SimProfile profile)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profile == profile) {
            return entry.name;
        }
    }
    return "unknown";
}

std::string profileNames()
{
    std::string names;
    for (const ProfileEntry& entry : kProfiles) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return names;
}

std::span<const LoadCell> loadCells()
{
    return kLoadCells;
}

SimConfig SimConfig::forKind(SimKind kind)
{
    SimConfig config;
    config.kind = kind;
    switch (kind) {
    case SimKind::Standard:
        break;
    case SimKind::Crx170:
        config.productId = 7;
        config.identity.modelCode = 10030;
        config.identity.name = "QX CRX170 Sim";
        config.identity.serial = "CRX00001";
        config.identity.stageMinTemp = -196.0f;
        config.identity.stageMaxTemp = 50.0f;
        config.stageGroup = 11;
        config.cardSlots = {10500, 10501, 0, 0}; // the X and Y motor cards
        break;
    case SimKind::Plunger:
        config.productId = 13;
        config.identity.modelCode = 10040;
        config.identity.name = "QX Plunger Sim";
        config.identity.serial = "PLG00001";
        config.stageGroup = 18;
        break;
    case SimKind::ImagingStation:
        config.productId = 10;
        config.identity.modelCode = 14000;
        config.identity.name = "QX RDX Sim";
        config.identity.serial = "RDX00001";
        config.busDevices = {SimBusDevice::ImagingStation};
        break;
    }
    return config;
}

namespace {

bool sameName(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

bool cardCode(const std::string& text, uint16_t& code)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) != 0 && errno == 0 &&
        *end == '\0' && value <= 0xFFFF) {
        code = static_cast<uint16_t>(value);
        return true;
    }
    for (const ModelRow& row : modelTable()) {
        if (row.family == ModelFamily::Card && sameName(text, row.kind)) {
            code = row.first;
            return true;
        }
    }
    return false;
}

} // namespace

bool placeCard(const std::string& text, SimConfig& config, std::string& error)
{
    const size_t equals = text.find('=');
    const std::string slotText = text.substr(0, equals);
    uint16_t code = 0;
    if (equals == std::string::npos || slotText.size() != 1 || slotText[0] < '1' ||
        slotText[0] > '4') {
        error = "bad card placement '" + text + "' (SLOT=CODE, SLOT 1 to 4)";
        return false;
    }
    if (!cardCode(text.substr(equals + 1), code)) {
        error = "bad card '" + text.substr(equals + 1) +
                "' (a card type code such as 10506, or dsc, dtc, rs232, ttc, vto, motor, tst, "
                "vacuum, hss)";
        return false;
    }
    config.cardSlots[static_cast<size_t>(slotText[0] - '1')] = code;
    return true;
}

bool parseKind(const std::string& text, SimKind& kind)
{
    for (const KindEntry& entry : kKinds) {
        if (text == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

const char* kindName(SimKind kind)
{
    for (const KindEntry& entry : kKinds) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "unknown";
}

} // namespace QuorixSDK::sim
