// Names: display names of the public enumerations and flag words.
//
// Thread safety: pure functions over constant tables.
#pragma once

#include "quorix/QuorixSDK.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorix_tool {

/// "Standard", "Peltier", ...; "group N" for codes without a name.
std::string stageGroupName(uint32_t group);
/// Parses a stage group name (any case) or number.
bool parseStageGroup(const std::string& text, uint32_t& group);
/// "HSS", "MotorX", ...; "none" for eOptionBoardTypeNone.
const char* optionBoardName(uint32_t type);
/// "HG55 humidity generator", ... for bus device types 1 to 5.
const char* busDeviceName(uint32_t type);
/// "Velocity", "Step", ...; null outside the enumeration.
const char* tstModeName(uint32_t mode);
/// Parses a TSTMode name (any case) or number.
bool parseTstMode(const std::string& text, uint32_t& mode);

/// "ReceiveTimeout" for eSDKErrorReceiveTimeout; null for other codes.
const char* sdkErrorName(uint32_t code);

/// The names of the set bits of a ControllerStatus, in bit order.
std::vector<std::string> statusFlagNames(uint64_t status);
/// The names of the set bits of a StageConfig, in the catalogue's order.
std::vector<std::string> stageConfigFlagNames(uint64_t config);

} // namespace quorix_tool
