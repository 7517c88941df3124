#include "SimConfig.h"

#include <array>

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

} // namespace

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
