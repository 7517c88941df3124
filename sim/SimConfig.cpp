/*
 * Builds simulator configurations: forKind gives a base SimConfig for each box kind, profile
 * functions overwrite stage group, stage bits, names, card slots and bus devices on top of it, and
 * the name tables turn command-line text into kinds and profiles. placeCard and parseBusDevices
 * resolve card and bus-device names against the model table, accepting either a numeric code or a
 * listed name. A caller starts from forKind, then applies a profile and individual card or device
 * choices to the same SimConfig, each step overwriting or adding to what the earlier ones set.
 */
#include "SimConfig.h"

#include "models/ModelTable.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace QuorixSDK::sim {

namespace {

struct KindEntry
{
    SimKind kind;
    const char* name;
};

// parseKind matches these names exactly and with case.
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

// Overwrites stageConfig and all four card slots rather than adding to them, so anything placed
// earlier is replaced.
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
void busDevices(SimConfig& config)
{
    // Replaces the bus-device set instead of adding to it.
    config.busDevices = {SimBusDevice::HumidityGenerator, SimBusDevice::LiquidNitrogenPump,
                         SimBusDevice::Keypod, SimBusDevice::ImagingStation,
                         SimBusDevice::WaterCoolingPump};
}
// tensile stages
constexpr uint64_t kTensileStage = 1ull << 4;

void tensileStage(SimConfig& config)
{
    config.stageGroup = 7;
    config.stageConfig = kHeater1 | kHeater1TempCtrl | kTensileStage;
    config.identity.stageName = "QX Tensile Stage Sim";
    // The jaw motor and the tensile card; the motor card's own travel spans
    // the stage's hard stops.
    config.cardSlots = {10509, 10503, 0, 0};
    // The float's raw bytes in host byte order.
    auto bytesOf = [](float value) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    // The stop values are read from config.tensile when the profile is applied, so tensile limits
    // must be set before applyProfile to reach the patches.
    config.cardPatches.push_back({0, 1, 84, bytesOf(config.tensile.hardStopMax)});
    config.cardPatches.push_back({0, 1, 88, bytesOf(config.tensile.hardStopMin)});
}

// Same stage bits, cards and patches as the first tensile stage; only group and name differ.
void tensileStageV2(SimConfig& config)
{
    tensileStage(config);
    config.stageGroup = 14;
    config.identity.stageName = "QX RFS Stage Sim";
}
// shear cell and correlative stages

constexpr uint64_t kHss300Stage = 1ull << 8;

void shearStage(SimConfig& config)
{
    config.stageGroup = 8;
    config.stageConfig = kHeater1 | kHeater1TempCtrl | kHss300Stage;
    config.identity.stageName = "QX Shear Cell Sim";
    // Two shear cell cards, one of each generation: the first drives the cell.
    config.cardSlots = {10513, 10533, 0, 0};
}

constexpr uint64_t kCorrelativeStage = 1ull << 9;
constexpr uint64_t kMotorY = 1ull << 50;
constexpr uint64_t kHeater2 = 1ull << 36; // the chamber temperature

// Group, temperature range and cards match what forKind sets for Crx170, but stageConfig adds two
// heaters and the X and Y motors.
void correlativeStage(SimConfig& config)
{
    config.stageGroup = 11;
    config.stageConfig =
        kCorrelativeStage | kHeater1 | kHeater1TempCtrl | kHeater2 | kMotorX | kMotorY;
    config.identity.stageName = "QX Cryo Correlative Sim";
    config.identity.stageMinTemp = -196.0f;
    config.identity.stageMaxTemp = 50.0f;
    config.cardSlots = {10500, 10501, 0, 0}; // the X and Y motor cards
}

// plunger stage
void plungerStage(SimConfig& config)
{
    // The plunger kind's identity and USB product, whatever kind it was.
    const SimConfig plunger = SimConfig::forKind(SimKind::Plunger);
    // Only these identity fields and the product ID are taken from the plunger kind; vendor ID,
    // stageConfig and bus devices stay as they were.
    config.kind = plunger.kind;
    config.productId = plunger.productId;
    config.identity.modelCode = plunger.identity.modelCode;
    config.identity.name = plunger.identity.name;
    config.identity.serial = plunger.identity.serial;
    config.identity.stageName = "QX Plunger Sim";
    config.stageGroup = 18;
    // All card slots are emptied.
    config.cardSlots = {0, 0, 0, 0};
}
// calorimetry, freeze-drying and motor-driven stages
constexpr uint64_t kMotorsXYZ = (1ull << 49) | (1ull << 50) | (1ull << 51);

// Shared by both calorimetry profiles, which differ only in group and name; the card slots are
// left as they were.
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

// Sets no card slots, so the vacuum bit here relies on the stage alone.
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

// The table order is the order profileNames() lists them in.
constexpr ProfileEntry kProfiles[] = {
    {SimProfile::VacuumStage, "vacuum-stage", &vacuumStage},
    // bus devices
    {SimProfile::BusDevices, "bus-devices", &busDevices},
    // tensile stages
    {SimProfile::TensileStage, "tensile-stage", &tensileStage},
    {SimProfile::TensileStageV2, "tensile-stage-v2", &tensileStageV2},
    // shear cell and correlative stages
    {SimProfile::ShearStage, "shear-stage", &shearStage},
    {SimProfile::CorrelativeStage, "correlative-stage", &correlativeStage},
    // plunger stage
    {SimProfile::PlungerStage, "plunger-stage", &plungerStage},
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

// An unknown profile leaves config unchanged.
void applyProfile(SimProfile profile, SimConfig& config)
{
    for (const ProfileEntry& entry : kProfiles) {
        if (entry.profile == profile) {
            entry.apply(config);
        }
    }
}

// Matches exactly and with case; profile is left unchanged on failure.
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

// Gives "vacuum-stage, bus-devices, ..." in table order.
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
    // Standard keeps every SimConfig default.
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

// Compares case-insensitively over the full length: "DSC" matches "dsc", but "ds" does not.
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
    // errno is cleared first so an out-of-range value shows as ERANGE.
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Text counts as a number only when it starts with a digit and is all digits up to 65535;
    // "70000" fails here and is then looked up as a card name.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) != 0 && errno == 0 &&
        *end == '\0' && value <= 0xFFFF) {
        code = static_cast<uint16_t>(value);
        return true;
    }
    // The first card row whose kind matches the name gives its first code.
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
    // Only one digit from 1 to 4 before '=' is accepted: "2=dsc" is taken, "12=dsc" and "5=dsc"
    // are refused.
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
    // Slot "2" maps to index 1.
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

// Items are split on commas and matched exactly with case; one unknown item, or an empty one as in
// "a,,b", rejects the whole list and leaves devices untouched, and an empty text yields no items
// and fails.
bool parseBusDevices(const std::string& text, std::set<SimBusDevice>& devices)
{
    // The short names of earlier releases stay accepted.
    static const std::pair<const char*, SimBusDevice> kAliases[] = {
        {"hg", SimBusDevice::HumidityGenerator},
        {"lnp", SimBusDevice::LiquidNitrogenPump},
        {"keypod", SimBusDevice::Keypod},
        {"wcp", SimBusDevice::WaterCoolingPump},
    };
    std::set<SimBusDevice> parsed;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        bool known = false;
        for (const ModelRow& row : modelTable()) {
            if (row.family == ModelFamily::BusDevice && item == row.kind) {
                // The row's first code is used as the SimBusDevice value.
                parsed.insert(static_cast<SimBusDevice>(row.first));
                known = true;
            }
        }
        for (const auto& [name, device] : kAliases) {
            if (item == name) {
                parsed.insert(device);
                known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    if (parsed.empty()) {
        return false;
    }
    // Adds to the set the caller already has instead of replacing it.
    devices.insert(parsed.begin(), parsed.end());
    return true;
}

// Lists only model-table names; the short aliases are accepted by parseBusDevices but not listed
// here.
std::string busDeviceNames()
{
    std::string names;
    for (const ModelRow& row : modelTable()) {
        if (row.family == ModelFamily::BusDevice) {
            names += names.empty() ? "" : ", ";
            names += row.kind;
        }
    }
    return names;
}

} // namespace QuorixSDK::sim
