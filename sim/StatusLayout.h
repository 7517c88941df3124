// StatusLayout: where each reading sits in the payload of the status reply
// 0x0300, per stage group.
//
// The controller lays out its status reply by the type of stage connected.
// One row per modelled group; an offset of -1 means the group's layout has
// no such field.  Offsets are bytes into the reply payload; every reading is
// a little-endian 32-bit field, a program state is a 40-byte program record.
#pragma once

#include <cstdint>

namespace QuorixSDK::sim {

struct StatusLayout
{
    uint16_t group;
    uint16_t size;         ///< payload bytes the controller sends
    int16_t heater1;       ///< float
    int16_t heater2;       ///< float
    int16_t heater3;       ///< float
    int16_t blue;          ///< float
    int16_t green;         ///< float
    int16_t pink;          ///< float
    int16_t waterTemp;     ///< float, a field of its own (Peltier)
    int16_t referenceTemp; ///< float (gradient)
    int16_t gradientAux;   ///< float (gradient, offset 28)
    int16_t vacuum;        ///< float
    int16_t pressure;      ///< float
    int16_t valvePosition; ///< float
    int16_t valveStatus;   ///< u32
    int16_t program1;      ///< 40-byte program record
    int16_t program2;      ///< 40-byte program record
    int16_t humidity;      ///< 52-byte humidity record
    int16_t waterCooling;  ///< 32-byte water-cooling record
};

/// The layout of a group, or null when the group's status reply is not
/// modelled (the simulator then answers the status request with an empty
/// payload and notes it).  Thread-safe: yes (constant table).
const StatusLayout* statusLayout(uint16_t group);

/// Size of the program record inside the status reply.
constexpr uint16_t kProgramRecordSize = 40;

} // namespace QuorixSDK::sim
