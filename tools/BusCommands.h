// BusCommands: the verbs of the devices on the box's instrument bus, and the
// bus devices' part of `quorix info`.
//
//   quorix humidity set-point PCT      the humidity set point, 0 to 100 %RH
//   quorix humidity start [PCT] [--wait [--timeout S] [--tolerance PCT]]
//   quorix humidity stop
//   quorix humidity wait [--timeout S] [--tolerance PCT]
//   quorix pump auto | manual | speed N   the liquid nitrogen pump
//   quorix cooling start | stop           the water cooling pump
//
// Each runs through the public messages only: the set point is the value
// HumiditySetPoint, humidity control messages 18 (StartHumidity), the pump
// messages 27 and 28, the cooling pump messages 131 and 132.  Humidity
// control shows in the controller status (humidityCtrlStarted); the
// humidity reached is the value Humidity.
//
// Thread safety: main thread only.
#pragma once

#include "FamilyVerbs.h"
#include "Json.h"

#include <string>
#include <vector>

namespace quorix_tool {

/// Adds humidity, pump and cooling to the tool.
std::vector<Verb> addBusVerbs(CLI::App& app, const VerbContext& context);

/// One device present on the bus: its kind, a line of identity and state,
/// and the same as JSON.
struct BusDeviceListing
{
    uint32_t type;
    std::string text;
    Json json;
};

/// The devices the library reports present, in type order.
std::vector<BusDeviceListing> listBusDevices(const Session& session);

} // namespace quorix_tool
