// The flat interface for older applications: each exported function runs one
// message of the dispatcher's table for the remembered connection
// (FlatSession) and turns its Variant answer into a plain value.  The
// functions differ only in their message, their parameters and the
// conversion of the answer, so they are one line each over a few shapes.
//
// Nothing here calls an exported name of the library: messages go through
// the session's dispatch entry, the callbacks straight to the callback
// system.
//
// Thread safety: any thread; see FlatSession.h for the remembered connection
// and the text buffers.
#include "quorix/QuorixSDK.h"

#include "api/FlatSession.h"
#include "api/FlatValues.h"
#include "api/InternalEntry.h"
#include "comms/CallbackSystem.h"

#include <cstdint>
#include <cstring>

using QuorixSDK::CallbackSystem;
namespace flat = QuorixSDK::flat;

namespace {

constexpr std::uint32_t kSerialBytes = 17;
constexpr std::uint32_t kNameBytes = 25;

/// Byte 0 of an answer, as it was written (a bool member read as a byte).
std::uint8_t resultByte(const Variant& answer) noexcept
{
    std::uint8_t byte = 0;
    std::memcpy(&byte, &answer, 1);
    return byte;
}

/// A message whose answer is a result byte.
std::uint8_t byteMessage(std::uint32_t code, Variant p1 = Variant(),
                         Variant p2 = Variant()) noexcept
{
    Variant answer;
    flat::send(code, answer, p1, p2);
    return resultByte(answer);
}

/// A message whose answer is a 64-bit record value.
std::uint64_t u64Message(std::uint32_t code) noexcept
{
    Variant answer;
    flat::send(code, answer);
    return answer.vUint64;
}

/// A message whose answer is a float.
float floatMessage(std::uint32_t code, Variant p1 = Variant(), Variant p2 = Variant()) noexcept
{
    Variant answer;
    flat::send(code, answer, p1, p2);
    return answer.vFloat32;
}

/// A text query: the message fills a local buffer one byte longer than the
/// field, so a text that fills its field is terminated too, and the text is
/// then copied into the getter's own buffer under its lock.
const char* textMessage(std::uint32_t code, std::uint32_t fieldBytes,
                        flat::TextBuffer buffer) noexcept
{
    char text[kNameBytes + 1] = {};
    Variant buffer1;
    buffer1.vPtr = text;
    Variant answer;
    flat::send(code, answer, buffer1, Variant(fieldBytes));
    return flat::storeText(buffer, text);
}

/// Messages answered by whether they were carried out, not in the result
/// (the water cooling pump's start and stop).
std::uint8_t carriedOut(std::uint32_t code) noexcept
{
    Variant answer;
    return flat::send(code, answer) ? 1 : 0;
}

} // namespace

extern "C" {

QUORIX_API uint32_t OpenComms(bool open, int kind, int port)
{
    if (!open) {
        flat::close();
        return 0;
    }
    return flat::open(kind, port);
}

// --- the controller ---------------------------------------------------------

QUORIX_API uint64_t GetControllerConfig(void)
{
    return u64Message(eQuorixFunctionMsgCode_GetControllerConfig);
}

QUORIX_API uint32_t GetControllerError(void)
{
    Variant answer;
    flat::send(eQuorixFunctionMsgCode_GetControllerError, answer);
    return answer.vUint32;
}

QUORIX_API const char* GetControllerName(void)
{
    return textMessage(eQuorixFunctionMsgCode_GetControllerName, kNameBytes,
                       flat::TextBuffer::ControllerName);
}

QUORIX_API const char* GetControllerSerial(void)
{
    return textMessage(eQuorixFunctionMsgCode_GetControllerSerial, kSerialBytes,
                       flat::TextBuffer::ControllerSerial);
}

QUORIX_API uint64_t GetStatus(void)
{
    return u64Message(eQuorixFunctionMsgCode_GetStatus);
}

// --- the stage and its values ---------------------------------------------------

QUORIX_API uint64_t GetStageConfig(void)
{
    return u64Message(eQuorixFunctionMsgCode_GetStageConfig);
}

QUORIX_API const char* GetStageSerial(void)
{
    return textMessage(eQuorixFunctionMsgCode_GetStageSerial, kSerialBytes,
                       flat::TextBuffer::StageSerial);
}

QUORIX_API const char* GetStageName(void)
{
    return textMessage(eQuorixFunctionMsgCode_GetStageName, kNameBytes,
                       flat::TextBuffer::StageName);
}

QUORIX_API float GetMaxValue(uint32_t type)
{
    return floatMessage(eQuorixFunctionMsgCode_GetMaxValue, Variant(type));
}

QUORIX_API float GetMinValue(uint32_t type)
{
    return floatMessage(eQuorixFunctionMsgCode_GetMinValue, Variant(type));
}

QUORIX_API float GetResolution(uint32_t type)
{
    return floatMessage(eQuorixFunctionMsgCode_GetResolution, Variant(type),
                        Variant(std::uint32_t{0}));
}

QUORIX_API float GetValue(uint32_t type, Variant argument)
{
    Variant answer;
    flat::send(eQuorixFunctionMsgCode_GetValue, answer, Variant(type), argument);
    return flat::flatValueFromVariant(type, answer);
}

QUORIX_API uint8_t SetValue(uint32_t type, float value)
{
    Variant converted;
    if (!flat::flatValueToVariant(type, value, converted))
        return 0;
    return byteMessage(eQuorixFunctionMsgCode_SetValue, Variant(type), converted);
}

QUORIX_API uint8_t ApplySampleCals(bool apply)
{
    return byteMessage(eQuorixFunctionMsgCode_ApplySampleCals, Variant(apply));
}

QUORIX_API uint8_t SaveSampleCals(void)
{
    return byteMessage(eQuorixFunctionMsgCode_SaveSampleCals);
}

QUORIX_API uint8_t StartHeating(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_StartHeating, Variant(start));
}

// --- vacuum, humidity, motors, liquid nitrogen pump -----------------------------

QUORIX_API uint8_t StartVacuum(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_StartVacuum, Variant(start));
}

QUORIX_API uint8_t StartHumidity(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_StartHumidity, Variant(start));
}

QUORIX_API uint8_t StartHumidityDesiccantConditioning(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(start));
}

QUORIX_API uint8_t StartMotors(bool start, uint32_t motor)
{
    return byteMessage(eQuorixFunctionMsgCode_StartMotors, Variant(start), Variant(motor));
}

QUORIX_API uint8_t SetLnpMode(bool automatic)
{
    return byteMessage(eQuorixFunctionMsgCode_LnpSetMode, Variant(automatic));
}

QUORIX_API uint8_t SetLnpSpeed(uint32_t speed)
{
    return byteMessage(eQuorixFunctionMsgCode_LnpSetSpeed, Variant(speed));
}

// --- tensile stage ----------------------------------------------------------------

QUORIX_API uint8_t CalibrateTstDistance(void)
{
    return byteMessage(eQuorixFunctionMsgCode_TstCalibrateDistance);
}

QUORIX_API uint8_t SetTstMode(bool forceMode)
{
    return byteMessage(eQuorixFunctionMsgCode_TstSetMode,
                       Variant(forceMode ? eTSTModeForce : eTSTModeStep));
}

QUORIX_API uint8_t TstZeroForce(void)
{
    return byteMessage(eQuorixFunctionMsgCode_TstZeroForce);
}

QUORIX_API uint8_t TstZeroPosition(void)
{
    return byteMessage(eQuorixFunctionMsgCode_TstZeroPosition);
}

// --- shear cell -------------------------------------------------------------------

QUORIX_API uint8_t HssApplyValues(void)
{
    return byteMessage(eQuorixFunctionMsgCode_HssApplyValues);
}

QUORIX_API uint8_t HssCheckValues(void)
{
    // No record: the card checks its own current values.  The error bits
    // are the low byte of the answer.
    Variant answer;
    flat::send(eQuorixFunctionMsgCode_HssCheckValues, answer);
    return static_cast<std::uint8_t>(answer.vUint32 & 0xFFu);
}

QUORIX_API uint8_t HssGotoReference(void)
{
    return byteMessage(eQuorixFunctionMsgCode_HssGotoReference) != 0 ? 1 : 0;
}

QUORIX_API uint8_t HssSensorCal(uint32_t value)
{
    return byteMessage(eQuorixFunctionMsgCode_HssSensorCal, Variant(value));
}

QUORIX_API uint8_t HssStartJogGap(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_HssStartJogGap, Variant(start));
}

QUORIX_API uint8_t HssStartJogRot(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_HssStartJogRot, Variant(start));
}

// --- calorimetry stages -------------------------------------------------------------

QUORIX_API uint8_t DscSendGainValues(void)
{
    return byteMessage(eQuorixFunctionMsgCode_DscSendGainValues);
}

QUORIX_API uint8_t DscSendPowerValues(void)
{
    return byteMessage(eQuorixFunctionMsgCode_DscSendPowerValues);
}

QUORIX_API uint8_t DscSendBaselinePowerValues(void)
{
    return byteMessage(eQuorixFunctionMsgCode_DscSendBaselinePowerValues);
}

QUORIX_API uint8_t DscSendTuaValues(void)
{
    return byteMessage(eQuorixFunctionMsgCode_DscSendTuaValues);
}

// --- plunger --------------------------------------------------------------------------

QUORIX_API uint8_t PlungerIncubator(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerIncubator, Variant(start));
}

QUORIX_API uint8_t PlungerEthaneBath(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerEthaneBath, Variant(start));
}

QUORIX_API uint8_t PlungerGlowCycle(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerGlowCycle, Variant(start));
}

QUORIX_API uint8_t PlungerSuction(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerSuction, Variant(start));
}

QUORIX_API uint8_t PlungerEthaneAutoFill(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerEthaneAutoFill, Variant(start));
}

QUORIX_API uint8_t PlungerLiquidNitrogen(bool start)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerLiquidNitrogen, Variant(start));
}

QUORIX_API uint8_t PlungerIsExecutingScript(void)
{
    return byteMessage(eQuorixFunctionMsgCode_PlungerIsExecutingScript);
}

// --- water cooling pump -----------------------------------------------------------------

QUORIX_API uint8_t CW56Start(void)
{
    return carriedOut(eQuorixFunctionMsgCode_CW56Start);
}

QUORIX_API uint8_t CW56Stop(void)
{
    return carriedOut(eQuorixFunctionMsgCode_CW56Stop);
}

// --- versions and events ------------------------------------------------------------------

QUORIX_API const char* GetDllVersion(void)
{
    char text[kNameBytes + 1] = {};
    QuorixSDK::copyVersionText(text, kNameBytes);
    return flat::storeText(flat::TextBuffer::Version, text);
}

QUORIX_API uint32_t GetWrapperVersion(void)
{
    return 0;
}

QUORIX_API void StartEvents(void) {}

QUORIX_API void StopEvents(void) {}

// --- older-style callbacks ----------------------------------------------------------------

QUORIX_API bool SetNewValueCallback(QuorixDeprecatedNewValueCallback callback)
{
    if (CallbackSystem::unregisterDeprecatedNewValueCallbackHandler(callback))
        return false;
    return CallbackSystem::registerDeprecatedNewValueCallbackHandler(callback);
}

QUORIX_API bool SetControllerConnectedCallback(QuorixDeprecatedConnectedCallback callback)
{
    if (CallbackSystem::unregisterDeprecatedConnectedCallbackHandler(callback))
        return false;
    return CallbackSystem::registerDeprecatedConnectedCallbackHandler(callback);
}

QUORIX_API bool SetControllerDisconnectedCallback(QuorixDeprecatedDisconnectedCallback callback)
{
    return CallbackSystem::registerDeprecatedDisconnectedCallbackHandler(callback);
}

} // extern "C"
