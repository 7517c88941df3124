/**
 * @file QuorixFlat.h
 * @brief Quorix SDK: the flat interface for older applications.
 *
 * A set of plain C functions that know one connection at a time and return
 * plain values instead of Variants.  Each one runs one message of
 * quorixProcessMessage (named beside it) for the connection it remembers and
 * converts the answer; docs/flat-api.md has the whole table.
 *
 * The remembered connection.  OpenComms(true, ...) initialises the library
 * and remembers the handle of the connection it opens; every other function
 * uses that handle, so with no connection open they all return their
 * failure value (0, 0.0 or an empty text).  OpenComms(false, ...) closes it
 * and shuts the library down again.
 *
 * Result bytes.  The functions typed uint8_t answer the message's result
 * byte: 1 when the operation was carried out, 0 when not (or when there is
 * no connection or no such device).
 *
 * Records.  ControllerStatus, StageConfig and ControllerConfig come back as
 * their 64-bit value (assign it to the record's `value` member), so every C
 * compiler agrees on how they are returned.
 *
 * Threads.  Any thread may call these functions.  OpenComms runs one open or
 * close at a time: a call made while another is in progress returns 0 and
 * does nothing.  Each text getter fills a buffer of its own, which its next
 * call overwrites; copy the text before another thread may call the same
 * getter.  The texts are always zero-terminated.
 *
 * Include QuorixSDK.h rather than this file.
 */
#ifndef QUORIX_QUORIXFLAT_H
#define QUORIX_QUORIXFLAT_H

#ifndef QUORIX_QUORIXSDK_H
#error "include quorix/QuorixSDK.h instead of quorix/QuorixFlat.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** OpenComms `kind`: the first USB controller found. */
#define QUORIX_FLAT_KIND_USB 0
/** OpenComms `kind`: the serial port /dev/ttyS<port>. */
#define QUORIX_FLAT_KIND_SERIAL 1

/** Test aid: when the environment variable QUORIX_SERIAL_PORT_<port> (for
    example QUORIX_SERIAL_PORT_3) holds a device path, OpenComms(true, 1,
    port) opens that path instead of /dev/ttyS<port>: a simulated box on a
    pseudo-terminal (quorix-sim) is reached this way.  Only this lookup reads
    the environment. */
#define QUORIX_FLAT_SERIAL_PORT_VARIABLE "QUORIX_SERIAL_PORT_"

/* ---- the connection ---------------------------------------------------- */

/** open: initialises the library and opens a connection (`kind` 0 USB with
    the default settings, 1 the serial port /dev/ttyS<port>), remembering its
    handle.  Answers the ConnectionStatus; 0 when the library does not
    initialise, a connection is open already, `kind` is neither 0 nor 1, or
    another open or close is in progress.  A connection the library could
    not register leaves the remembered handle at 0: later opens are refused
    until a close.
    !open: closes the remembered connection and shuts the library down;
    answers 0. */
QUORIX_API uint32_t OpenComms(bool open, int kind, int port);

/* ---- the controller (messages 3 to 8) ----------------------------------- */

/** GetControllerConfig: the ControllerConfig value. */
QUORIX_API uint64_t GetControllerConfig(void);
/** GetControllerError: a ControllerErrorCode. */
QUORIX_API uint32_t GetControllerError(void);
/** GetControllerName: the controller's name (up to 25 characters). */
QUORIX_API const char* GetControllerName(void);
/** GetControllerSerial: its serial number (up to 17 characters). */
QUORIX_API const char* GetControllerSerial(void);
/** GetStatus: the ControllerStatus value. */
QUORIX_API uint64_t GetStatus(void);

/* ---- the stage and its values (messages 8 to 16, 21, 22) --------------- */

/** GetStageConfig: the StageConfig value. */
QUORIX_API uint64_t GetStageConfig(void);
/** GetStageSerial: the stage's serial number (up to 17 characters). */
QUORIX_API const char* GetStageSerial(void);
/** GetStageName: the stage's name (up to 25 characters). */
QUORIX_API const char* GetStageName(void);
/** GetMaxValue: the largest setting of stage value `type`. */
QUORIX_API float GetMaxValue(uint32_t type);
/** GetMinValue: the smallest setting of stage value `type`. */
QUORIX_API float GetMinValue(uint32_t type);
/** GetResolution: the number of decimal places of stage value `type`. */
QUORIX_API float GetResolution(uint32_t type);
/** GetValue: stage value `type` (a StageValueType) as a float, whatever
    member it travels in: a flag reads 0.0 or 1.0, an integer its number.
    `argument` is the value's input (an index, or a record buffer in vPtr;
    zero for most values). */
QUORIX_API float GetValue(uint32_t type, Variant argument);
/** SetValue: writes stage value `type`, converting `value` to the member the
    value travels in: a flag is set by any non-zero value, an integer takes
    the nearest whole number.  0 without sending anything when `value` does
    not fit an integer value (negative, too large, not a number). */
QUORIX_API uint8_t SetValue(uint32_t type, float value);
/** ApplySampleCals: applies (or removes) the sample calibration. */
QUORIX_API uint8_t ApplySampleCals(bool apply);
/** SaveSampleCals: stores the sample calibration in the controller. */
QUORIX_API uint8_t SaveSampleCals(void);
/** StartHeating: starts (or stops) the heating program. */
QUORIX_API uint8_t StartHeating(bool start);

/* ---- vacuum, humidity, motors, pump (messages 17 to 20, 27, 28) --------- */

/** StartVacuum: starts (or stops) the first vacuum card's control. */
QUORIX_API uint8_t StartVacuum(bool start);
/** StartHumidity: starts (or stops) the humidity generator. */
QUORIX_API uint8_t StartHumidity(bool start);
/** StartHumidityDesiccantConditioning: the generator's desiccant
    conditioning. */
QUORIX_API uint8_t StartHumidityDesiccantConditioning(bool start);
/** StartMotors: starts (or stops) `motor` (0 X, 1 Y, 2 Z, 3 the vacuum
    valve, 5 the tensile jaws, 6 the shear cell). */
QUORIX_API uint8_t StartMotors(bool start, uint32_t motor);
/** SetLnpMode: the liquid nitrogen pump's mode (true automatic). */
QUORIX_API uint8_t SetLnpMode(bool automatic);
/** SetLnpSpeed: the liquid nitrogen pump's speed. */
QUORIX_API uint8_t SetLnpSpeed(uint32_t speed);

/* ---- tensile stage (messages 23 to 26) ---------------------------------- */

/** TstCalibrateDistance: calibrates the jaw distance. */
QUORIX_API uint8_t CalibrateTstDistance(void);
/** TstSetMode: force mode when true, step mode when false. */
QUORIX_API uint8_t SetTstMode(bool forceMode);
/** TstZeroForce: zeroes the force reading. */
QUORIX_API uint8_t TstZeroForce(void);
/** TstZeroPosition: zeroes the jaw position. */
QUORIX_API uint8_t TstZeroPosition(void);

/* ---- shear cell (messages 29 to 34) ------------------------------------- */

/** HssApplyValues: sends the shear cell's edited values. */
QUORIX_API uint8_t HssApplyValues(void);
/** HssCheckValues: checks the shear cell's current values; the check's
    error bits (0: none). */
QUORIX_API uint8_t HssCheckValues(void);
/** HssGotoReference: moves to the reference position; 0 or 1. */
QUORIX_API uint8_t HssGotoReference(void);
/** HssSensorCal: sensor calibration step `value`. */
QUORIX_API uint8_t HssSensorCal(uint32_t value);
/** HssStartJogGap: starts (or stops) jogging the gap. */
QUORIX_API uint8_t HssStartJogGap(bool start);
/** HssStartJogRot: starts (or stops) jogging the rotation. */
QUORIX_API uint8_t HssStartJogRot(bool start);

/* ---- calorimetry stages (messages 44 to 47) ----------------------------- */

/** DscSendGainValues: sends the stage's gain values. */
QUORIX_API uint8_t DscSendGainValues(void);
/** DscSendPowerValues: sends its power values. */
QUORIX_API uint8_t DscSendPowerValues(void);
/** DscSendBaselinePowerValues: sends its baseline power values. */
QUORIX_API uint8_t DscSendBaselinePowerValues(void);
/** DscSendTuaValues: sends its TUA values. */
QUORIX_API uint8_t DscSendTuaValues(void);

/* ---- plunger (messages 104 to 106, 115 to 118) -------------------------- */

/** PlungerIncubator: starts (or stops) the incubator. */
QUORIX_API uint8_t PlungerIncubator(bool start);
/** PlungerEthaneBath: starts (or stops) the ethane bath. */
QUORIX_API uint8_t PlungerEthaneBath(bool start);
/** PlungerGlowCycle: starts (or stops) the glow cycle. */
QUORIX_API uint8_t PlungerGlowCycle(bool start);
/** PlungerSuction: starts (or stops) the suction. */
QUORIX_API uint8_t PlungerSuction(bool start);
/** PlungerEthaneAutoFill: starts (or stops) the ethane auto fill. */
QUORIX_API uint8_t PlungerEthaneAutoFill(bool start);
/** PlungerLiquidNitrogen: starts (or stops) the liquid nitrogen fill. */
QUORIX_API uint8_t PlungerLiquidNitrogen(bool start);
/** PlungerIsExecutingScript: 1 while the plunger runs a script. */
QUORIX_API uint8_t PlungerIsExecutingScript(void);

/* ---- water cooling pump (messages 131, 132) ----------------------------- */

/** CW56Start: starts the water cooling pump; 1 when one was there to
    start. */
QUORIX_API uint8_t CW56Start(void);
/** CW56Stop: stops it; 1 when one was there to stop. */
QUORIX_API uint8_t CW56Stop(void);

/* ---- versions and events ------------------------------------------------ */

/** The library's version text (QUORIX_VERSION_TEXT). */
QUORIX_API const char* GetDllVersion(void);
/** Always 0: there is no separate wrapper. */
QUORIX_API uint32_t GetWrapperVersion(void);
/** Does nothing: events are always delivered. */
QUORIX_API void StartEvents(void);
/** Does nothing. */
QUORIX_API void StopEvents(void);

/* ---- older-style callbacks ---------------------------------------------- */

/** Toggles `callback` as a new-value callback: registers it (answering
    true) or, when it is registered already, removes it (answering false). */
QUORIX_API bool SetNewValueCallback(QuorixDeprecatedNewValueCallback callback);
/** Toggles `callback` as a connected callback, as SetNewValueCallback. */
QUORIX_API bool SetControllerConnectedCallback(QuorixDeprecatedConnectedCallback callback);
/** Registers `callback` as a disconnected callback: true when added, false
    when it is registered already (it stays registered; there is no removal
    through this interface). */
QUORIX_API bool SetControllerDisconnectedCallback(QuorixDeprecatedDisconnectedCallback callback);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORIX_QUORIXFLAT_H */
