// SimConfig: what a simulated controller box is — its identity, its kind, the
// stage plugged into it, the cards in its slots, the devices on its bus and
// how it appears on USB.
//
// A SimConfig is a plain value.  Build one, adjust the fields a test cares
// about and hand it to a SimController (the pure device model) or to one of
// the front ends (SerialSim, HidSim), which copy it.
//
//     SimConfig config = SimConfig::forKind(SimKind::Standard);
//     config.stageGroup = 4;                  // a vacuum stage
//     config.cardSlots = {10506, 0, 0, 0};    // a video card in slot 1
//     config.busDevices = {SimBusDevice::LiquidNitrogenPump};
//
//     SimConfig vacuum = SimConfig::forKind(SimKind::Standard);
//     applyProfile(SimProfile::VacuumStage, vacuum); // stage 4, motor and vacuum cards
//
// The identity fields are those of the connection information record the
// box reports (three replies of 172, 172 and 112 bytes); strings longer than
// their field are cut, shorter ones are zero-terminated.
#pragma once

#include "quorix/QuorixSDK.h"

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::sim {

/// The controller families; each has its own identification sequence.
enum class SimKind
{
    Standard,       ///< standard C55/C56 controller, USB product ID 2, serial lines too
    Crx170,         ///< CRX170 correlative microscopy controller, product ID 7
    Plunger,        ///< cryo plunger unit, product ID 13
    ImagingStation, ///< RDX imaging station, product ID 10
};

/// Accessories on the instrument bus.  A device that is not present does not
/// answer its requests with its own code (see SimController).
enum class SimBusDevice
{
    HumidityGenerator = 1,  ///< answers 0x04D6, 0x04D7; humidity control
    LiquidNitrogenPump = 2, ///< answers 0x04C5; cools the stage below ambient
    Keypod = 3,             ///< answers 0x04DC
    ImagingStation = 4,     ///< answers 0x04E6, 0x0652 (the RDX kind is one)
    WaterCoolingPump = 5,   ///< answers 0x033F, 0x0340; cools its water
};

/// How the box answers a request for a bus device that is not present.
enum class SimAbsentDevice
{
    OtherCode, ///< an empty reply with a code outside every family (the default)
    Silence,   ///< no reply at all
};

/// Identity of a device on the bus: the details record every accessory
/// reports (model code, name, serial, hardware and firmware strings).
struct SimDetails
{
    uint32_t modelCode = 0;
    std::string name;
    std::string serial;
    std::string hardware;
    std::string firmware;
};

/// The fields of the 456-byte connection information record, named by what
/// they carry.  Offsets in comments.
struct SimIdentity
{
    uint32_t modelCode = 10014;             // 0: 10014 and 10015 are the C56 family
    std::string name = "QX C56 Sim";        // 4, char[25]
    std::string serial = "SIM00001";        // 29, char[17]
    std::string hardware = "1.0";           // 46, char[6]
    std::string firmware = "V3.10";         // 52, char[20]: prefix letter, then a number
    uint32_t word72 = 0;                    // 72, reported word
    uint32_t mainsFrequency = 0;            // 76, 0 or 8
    uint32_t controllerMode = 0;            // 80, 0 to 2
    uint32_t word84 = 0;                    // 84
    uint32_t triggerWidth = 0;              // 88
    uint32_t triggerEnabled = 0;            // 92
    uint32_t stageId = 2367;                // 96
    std::string stageName = "QX HS600 Sim"; // 100, char[25]
    std::string stageSerial = "STG00001";   // 125, char[17]
    std::string stageHardware = "1.0";      // 142, char[6]
    std::string stageFirmware = "V1.20";    // 148, char[12]
    uint32_t word160 = 0;                   // 160
    float stageMinTemp = -196.0f;           // 164, degrees C
    float stageMaxTemp = 600.0f;            // 168, degrees C
    float maxRampRate = 150.0f;             // 172, degrees C per minute
    uint32_t heater1LimitWord1 = 0;         // 180
    uint32_t heater1LimitWord2 = 0;         // 184
    uint8_t byte188 = 0;                    // 188
    uint8_t flags189 = 0;              // 189: bit 1 negative motor velocities, bit 4 sample cal
    std::array<float, 14> sampleCal{}; // 220
    std::array<uint32_t, 17> controllerWords{}; // 320: words 1 to 17
    float heater2MinTemp = -196.0f;             // 392
    float heater2MaxTemp = 600.0f;              // 396
    float heater2MaxRampRate = 150.0f;          // 400
    uint32_t heater2LimitWord1 = 0;             // 408
    uint32_t heater2LimitWord2 = 0;             // 412
};

/// Readings that the status reply carries besides what the thermal model
/// computes.  Each stage group reports the subset its layout has.
struct SimReadings
{
    float heater2Temp = 25.0f;
    float heater3Temp = 25.0f;
    float blueSignal = 0.0f;
    float greenSignal = 0.0f;
    float pinkSignal = 0.0f;
    float waterCoolingTemp = 20.0f;      // Peltier stages: its own field
    float referenceTemp = 25.0f;         // gradient stages
    float gradientAux = 25.0f;           // gradient stages, the reading at offset 28
    float vacuum = 1000.0f;              // vacuum stages, mbar
    float pressure = 1.0f;               // pressure stages
    float valvePosition = 0.0f;          // vacuum stages
    uint32_t valveStatus = 0;            // vacuum stages: bit 0 closed, 1 open, 2 move done, 3 auto
    std::array<float, 3> axisPosition{}; // motor-driven stages: X, Y, Z, as the motor cards stand
    std::array<uint8_t, 52> humidity{};  // humidity record, as reported
    std::array<uint8_t, 32> waterCooling{}; // water-cooling record, as reported
    // Shear cell stage: gap between the plates, force and shear time (the
    // shear cell card's moves change them through adjustReadings).
    float shearGap = 1000.0f;
    float shearForce = 0.0f;
    float shearTime = 0.0f;
};

/// The jaw axis and the sample of a tensile stage (groups 7 and 14).
/// Positions in micrometres of the raw axis (the stage reports millimetres),
/// velocities in micrometres per second, forces in newtons.
struct SimTensile
{
    float startPosition = 1000.0f;
    /// Mechanical hard stops, a little past the library's default extents
    /// (0 and 88000): a run past an extent ends here as a crash.
    float hardStopMin = -1000.0f;
    float hardStopMax = 89000.0f;
    /// The reference switch a closing continuous move (homing) stops at.
    float referenceSwitch = -500.0f;
    /// The sample: clamped at startPosition; force per micrometre of
    /// extension up to the yield force, a tenth of that slope beyond, and
    /// broken (no force any more) past breakExtension.
    float stiffness = 0.02f;
    float yieldForce = 60.0f;
    float breakExtension = 20000.0f;
};

/// Bytes laid over a block of the card in one slot (after the card model
/// has filled it): block 0 information, 1 data, 2 the third block.
struct SimCardPatch
{
    uint8_t slot = 0; ///< slot index 0 to 3
    uint8_t block = 0;
    uint16_t offset = 0;
    std::vector<uint8_t> bytes;
};

/// What a simulated plunger withholds (stage group 18): the states its
/// scripts wait for never come.
struct SimPlungerOptions
{
    std::array<bool, 2> stalledAxes{false, false}; ///< takes its moves, never moves
    bool glowStuck = false;                        ///< a glow start never starts
    bool statusOutputStuck = false;                ///< 0x03D0 is never reported
    bool silentStop = false;                       ///< 0x0303 goes unanswered
};

struct SimConfig
{
    SimKind kind = SimKind::Standard;
    SimIdentity identity;
    /// Stage group reported by the stage-connection reply (0 standard).
    uint16_t stageGroup = 0;
    /// Stage configuration (bytes 0-7 of the configuration reply) and the
    /// controller configuration (bytes 8-15).
    uint64_t stageConfig = (1ull << 0) | (1ull << 26) | (1ull << 27);
    uint64_t controllerConfig = 0;
    /// Stage cable limit, two words as reported by 0x04F1.
    std::array<uint32_t, 2> cableLimit{0, 0};
    /// Card type codes of slots 1 to 4; 0 is an empty slot.  Every code of
    /// the card table has a model (sim/models/ModelTable.cpp); a code
    /// without one is reported but answers nothing.
    std::array<uint16_t, 4> cardSlots{0, 0, 0, 0};
    /// Contents of the cards' blocks other than the models' own.
    std::vector<SimCardPatch> cardPatches;
    /// Load cell code the tensile card reports: 20200 (20 N), 20201 (200 N),
    /// 20202 (2 N), 20203 (500 N), 20204 (600 N); any other code is a cell
    /// the library does not know.
    uint32_t loadCell = 20201;
    /// The tensile stage's jaws and sample (groups 7 and 14).
    SimTensile tensile;
    /// Slots (index 0 to 3) whose card never answers its slot information.
    std::array<bool, 4> mutedCardSlots{false, false, false, false};
    /// Slots (index 0 to 3) whose motor card's axis is stalled: it takes its
    /// commands but does not move, and never finishes a move until stopped.
    std::array<bool, 4> stalledMotorSlots{false, false, false, false};
    /// The box reports a controller error from the start: the status word's
    /// controller error bit and program 1's run error flag, and on a
    /// correlative stage the first bit of its error word (the word the
    /// library reads there).  Changed later with setControllerError.  The
    /// plunger unit has no such flag.
    bool controllerError = false;
    /// Accessories present on the instrument bus.
    std::set<SimBusDevice> busDevices;
    SimAbsentDevice absentDevice = SimAbsentDevice::OtherCode;
    /// Identities of the bus devices.  The model codes lie in the ranges
    /// the library takes as each kind present (humidity 21200 to 21299,
    /// pump 11000 to 11499, keypad 11500 to 11999, imaging 12000 to 12099;
    /// any code for the water cooling pump).
    SimDetails humidityGenerator{21200, "QX HG Sim", "HG00001", "1.0", "V1.00"};
    SimDetails humidityCable{21201, "QX HG Cable Sim", "HGC00001", "1.1", "V1.00"};
    SimDetails liquidNitrogenPump{11000, "QX LNP Sim", "LNP00001", "1.0", "V1.00"};
    SimDetails keypod{11500, "QX Keypad Sim", "KP00001", "1.0", "V1.00"};
    SimDetails imagingStation{12000, "QX RDX Sim", "RDX00001", "1.0", "V1.00"};
    SimDetails waterCoolingPump{15000, "QX WCP Sim", "WCP00001", "1.0", "V1.00"};
    /// Three status words of the imaging station (reply 0x0650).
    std::array<uint32_t, 3> imagingStationStatus{0, 0, 0};

    /// Plunger units: what they withhold.
    SimPlungerOptions plunger;

    /// Temperature the stage starts at and relaxes to, degrees C.
    float ambient = 25.0f;
    SimReadings readings;

    /// USB: vendor ID (the library's default), product ID (2 standard, 7 CRX170,
    /// 13 plunger, 10 imaging station),
    /// the descriptor's serial number (empty: the identity's serial) and the
    /// descriptor strings.
    uint16_t vendorId = QUORIX_DEFAULT_VENDOR_ID;
    uint16_t productId = 2;
    std::string usbSerial;
    std::string manufacturer = "Quorix Sim";
    std::string product = "Quorix Sim Controller";

    /// Raw overrides of the connection information record, applied last:
    /// (offset, bytes).  For fields the named members do not cover.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> infoPatches;

    /// The defaults of one kind: product ID, cards (the CRX170 has its X and
    /// Y motor cards), stage group and, for the CRX170, its temperature range.
    static SimConfig forKind(SimKind kind);

    /// The USB serial number actually presented: usbSerial or, when empty,
    /// the identity's serial.
    std::string effectiveUsbSerial() const
    {
        return usbSerial.empty() ? identity.serial : usbSerial;
    }
};

/// Ready-made boxes: a stage with the cards that belong to it, on a
/// standard controller.
enum class SimProfile
{
    /// A vacuum stage (group 4) with an X motor card (slot 1), a valve motor
    /// card (slot 2) and two vacuum cards (slots 3 and 4: 10504, and 10519
    /// with the second gauge).
    VacuumStage,
    // bus devices
    /// A standard stage with the humidity generator, the liquid nitrogen
    /// pump, the keypad, the imaging station and the water cooling pump on
    /// its bus.
    BusDevices,
    // tensile stages
    /// A tensile test stage (group 7) with its jaw motor card (slot 1) and
    /// tensile card (slot 2).
    TensileStage,
    /// The same box with the RFS stage (group 14).
    TensileStageV2,
    // shear cell and correlative stages
    /// A shear cell stage (group 8, hss300Stage) with two shear cell cards
    /// (slots 1 and 2: 10513, which drives the cell, and 10533).
    ShearStage,
    /// A correlative microscopy stage (group 11) on a standard controller,
    /// with its X and Y motor cards (slots 1 and 2) and its temperature range.
    CorrelativeStage,
    // plunger stage
    /// A cryo plunger unit (group 18) on the plunger kind's controller.
    PlungerStage,
    // calorimetry, freeze-drying and motor-driven stages
    /// A calorimetry stage, version 2.0 (group 15), with a melting sample.
    CalorimetryStage,
    /// The same in version 1.0 (group 3): a count but no power.
    CalorimetryV1Stage,
    /// A freeze-drying vial system (group 16) with its chamber pump.
    FreezeDryingStage,
    /// A motor-driven stage (group 6) with X, Y and Z motor cards in slots
    /// 1 to 3.
    MotorStage,
};

/// Makes `config` the box of `profile` (stage group, stage configuration,
/// cards); the rest stays as it is.
void applyProfile(SimProfile profile, SimConfig& config);
/// A profile's name ("vacuum-stage", "shear-stage", ...); false for anything else.
bool parseProfile(const std::string& text, SimProfile& profile);
const char* profileName(SimProfile profile);
/// Every profile's name, separated by ", " (for messages and help).
std::string profileNames();

/// Load cell codes the tensile card knows, each with its range in newtons.
struct LoadCell
{
    uint32_t code;
    float range;
};
std::span<const LoadCell> loadCells();

/// Puts a card into a slot from "SLOT=CODE": SLOT 1 to 4, CODE a card type
/// code (0 empties the slot; any code is reported, the codes of the model
/// table also answer) or a kind's name of that table ("vto", "dtc": its
/// first code).  False, with the reason in `error` and `config` unchanged,
/// for anything else.
bool placeCard(const std::string& text, SimConfig& config, std::string& error);

/// Adds the devices of a comma-separated list to `devices`: each a bus
/// device kind of the model table ("humidity", "pump", "keypad", "imaging",
/// "cooling") or its short name ("hg", "lnp", "keypod", "wcp").  False, and
/// `devices` unchanged, for an unknown name or an empty list.
bool parseBusDevices(const std::string& text, std::set<SimBusDevice>& devices);
/// "humidity, pump, keypad, imaging, cooling".
std::string busDeviceNames();

/// "standard", "crx170", "plunger", "imaging"; false for anything else.
bool parseKind(const std::string& text, SimKind& kind);
const char* kindName(SimKind kind);

} // namespace QuorixSDK::sim
