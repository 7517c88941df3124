/**
 * @file QuorixSDK.h
 * @brief Quorix SDK: the public C interface of libQuorixSDK.
 *
 * One header for applications written in C (C99 or later) and C++.  It holds
 * the records, enumerations and callback types that cross the library's
 * interface, the catalogue of stage values (QuorixValues.h) and the
 * prototypes of every exported function.
 *
 * Layouts.  Every record has a fixed little-endian layout with the offsets
 * given beside its fields and no padding beyond the reserved bytes shown;
 * applications exchange the records by pointer and by value, and the
 * QUORIX_STATIC_ASSERT lines at the end of this file hold each layout to its
 * offsets at compile time.  The layouts are those of the 32-bit build, with
 * one difference on 64-bit hosts such as x86-64: the pointer member
 * Variant.vPtr is 8 bytes wide there (4 on a 32-bit host).  Variant stays
 * 8 bytes either way, and no other record carries a pointer, so no other
 * offset or size changes.
 *
 * Connection handles are unsigned 64-bit numbers issued when a connection is
 * registered; 0 means no connection.  A handle is never issued twice in the
 * life of the process, not even across quorixExitSDK and a new
 * quorixInitialiseSDK: once its connection is closed it names nothing, and a
 * call made with it fails as for any unknown handle instead of reaching a
 * connection opened later.  Temperatures are degrees Celsius in 32-bit
 * floats.
 *
 * Thread safety: the exported functions may be called from any thread once
 * quorixInitialiseSDK has returned, except quorixInitialiseSDK and
 * quorixExitSDK themselves, which one application thread calls while no
 * other library call is in progress.  Callbacks run on the library's event
 * thread.
 */
#ifndef QUORIX_QUORIXSDK_H
#define QUORIX_QUORIXSDK_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* A C header: typedefs and NULL stay. */
/* NOLINTBEGIN(modernize-use-using, modernize-use-nullptr) */

/* ------------------------------------------------------------------------ */
/* Language glue                                                             */
/* ------------------------------------------------------------------------ */

/** Marks the functions libQuorixSDK exports. */
#if defined(__GNUC__) || defined(__clang__)
#define QUORIX_API __attribute__((visibility("default")))
#else
#define QUORIX_API
#endif

/* Enumerations are 32 bits wide in both languages: C compilers give them the
   size of int, C++ gets the fixed underlying type, so converting any 32-bit
   number to an enumeration type is well defined there. */
#ifdef __cplusplus
#define QUORIX_ENUM_U32 : uint32_t
#else
#define QUORIX_ENUM_U32
#endif

/* Compile-time checks in C99 (which has no _Static_assert: a negative array
   size stops the build) and in C++.  `name` must be unique in the unit. */
#ifdef __cplusplus
#define QUORIX_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#else
#define QUORIX_STATIC_ASSERT(condition, name)                                                      \
    typedef char quorix_static_assert_##name[(condition) ? 1 : -1]
#endif

/* Small helpers defined in this header: one private copy per translation
   unit, no unused-function warnings, nothing exported. */
#define QUORIX_HEADER_FUNCTION static inline

/* ------------------------------------------------------------------------ */
/* Identity and defaults                                                     */
/* ------------------------------------------------------------------------ */

/** The library's version text, as quorixGetVersion returns it. */
#define QUORIX_VERSION_TEXT "3.0.14.24"

/** USB vendor ID of the controller boxes; the default of
    USBCommsInfo.vendorID. */
#define QUORIX_DEFAULT_VENDOR_ID 0x3C4Eu

/** Reply timeout of a new CommsInfo, in milliseconds. */
#define QUORIX_DEFAULT_TIMEOUT_MS 3000u
/** Serial port read/write timeout of a new serial CommsInfo, in ms. */
#define QUORIX_DEFAULT_PORT_TIMEOUT_MS 5u
/** Line speed of a new serial CommsInfo. */
#define QUORIX_DEFAULT_BAUDRATE 115200u

/* ------------------------------------------------------------------------ */
/* Small enumerations                                                        */
/* ------------------------------------------------------------------------ */

/** The tensile stage's operating mode (stage value eStageValueTypeTstMode,
    message TstSetMode). */
typedef enum TSTMode QUORIX_ENUM_U32
{
    eTSTModeVelocity = 0,
    eTSTModeStep = 1,
    eTSTModeCycle = 2,
    eTSTModeForce = 3,
    eTSTModeRelax = 4, /**< the stage's initial mode */
    eTSTModeStop = 5
} TSTMode;

/** Argument of the controller-family test (message IsControllerType).  The
    test looks at the controller model code: 10014 and 10015 are the C56
    family, every other code the C55 family. */
typedef enum ControllerType QUORIX_ENUM_U32
{
    eControllerTypeAny = 0,        /**< any non-zero model code */
    eControllerTypeC55 = 1,        /**< neither 10014 nor 10015 (0 included) */
    eControllerTypeC56 = 2,        /**< 10014 or 10015 */
    eControllerTypeModel10014 = 3, /**< exactly 10014 */
    eControllerTypeModel10015 = 4  /**< exactly 10015 */
} ControllerType;

/** Transport of a connection: CommsInfo.type. */
typedef enum CommsType QUORIX_ENUM_U32
{
    eCommsTypeSerial = 1,
    eCommsTypeUSB = 2
} CommsType;

/** USB product IDs: USBCommsInfo.productID selects the controller family. */
typedef enum USBProductID QUORIX_ENUM_U32
{
    /** Any controller; discovery picks among the controller, CRX170 and
        plunger families and writes the one found back into the CommsInfo. */
    eUSBProductIDAny = 1,
    eUSBProductIDController = 2, /**< standard C55 and C56 controllers */
    eUSBProductIDLiquidNitrogenPump = 3,
    eUSBProductIDCRX170 = 7,
    eUSBProductIDImagingStation = 10,
    eUSBProductIDPlunger = 13
} USBProductID;

/** Severity of a runtime log line, as the log callbacks receive it. */
typedef enum LogSeverityCode QUORIX_ENUM_U32
{
    eLogSeverityInformation = 1,
    eLogSeverityWarning = 2,
    eLogSeverityError = 3
} LogSeverityCode;

/** The kind of option card in a controller slot. */
typedef enum OptionBoardType QUORIX_ENUM_U32
{
    eOptionBoardTypeNone = 0, /**< no card, or a card code not listed */
    eOptionBoardTypeHSS = 1,
    eOptionBoardTypeDSC = 2,
    eOptionBoardTypeDTC = 3,
    eOptionBoardTypeMotorX = 4,
    eOptionBoardTypeMotorY = 5,
    eOptionBoardTypeMotorZ = 6,
    eOptionBoardTypeMotorValve = 7,
    eOptionBoardTypeMotorTensile = 8,
    eOptionBoardTypeMotor10511 = 9,
    eOptionBoardTypeMotor10522 = 10,
    eOptionBoardTypeRS232 = 11,
    eOptionBoardTypeTST = 12,
    eOptionBoardTypeTTC = 13,
    eOptionBoardTypeVacuum = 14,
    eOptionBoardTypeVacuum10519 = 15,
    eOptionBoardTypeVTO = 16
} OptionBoardType;

/** The card codes a controller reports for its slots and the
    OptionBoardType each one stands for: X(cardCode, TypeName) with TypeName
    the enumerator after eOptionBoardType.  Codes not listed are
    eOptionBoardTypeNone. */
/* clang-format off */
#define QUORIX_OPTION_BOARD_CARD_CODES(X) \
    X(10513, HSS)          X(10533, HSS)          \
    X(10507, DSC)          X(10531, DSC)          \
    X(10505, DTC)          X(10532, DTC)          \
    X(10500, MotorX)       X(10535, MotorX)       \
    X(10501, MotorY)       X(10536, MotorY)       \
    X(10502, MotorZ)       X(10537, MotorZ)       \
    X(10510, MotorValve)   X(10539, MotorValve)   \
    X(10509, MotorTensile) X(10538, MotorTensile) \
    X(10511, Motor10511)   X(10540, Motor10511)   \
    X(10522, Motor10522)   X(10541, Motor10522)   \
    X(10512, RS232)        X(10534, RS232)        \
    X(10503, TST)          X(10530, TST)          \
    X(10521, TTC)                                 \
    X(10504, Vacuum)       X(10517, Vacuum)       X(10520, Vacuum) \
    X(10519, Vacuum10519)                         \
    X(10506, VTO)
/* clang-format on */

/** Bytes of an OptionCardRecord. */
#define QUORIX_OPTION_CARD_RECORD_SIZE 332u

/** What an option card keeps of its slot: the blocks its slot-information
    replies carry, end to end — the information block (112 bytes; 172 for
    the shear-cell card, 156 for the triple thermocouple card), then the data
    block (148 motor, 144 tensile, 80 vacuum, 152 dual thermocouple, 104
    video, 68 calorimetry and RS-232, 160 shear-cell; none for the triple
    thermocouple card), then, for the vacuum cards, the third block (80).
    Bytes past a card's blocks, and blocks not yet received, read as zero.

    The information block starts with the card's identity, in the layout the
    controller uses for its own.  The messages GetOptionBoardDeviceName,
    ...Serial and ...Version read the devices behind a card from this record:
    device 1's name, serial number and version at bytes 116, 141 and 158
    (25, 17 and 6 bytes); device 2's at 196, 221 and 238 on the vacuum cards
    (the third block) and at 188, 213 and 230 on the dual thermocouple cards.

    Text fields are zero-terminated only when shorter than their field: a
    text that fills its field (a 20-character firmware version, say) has no
    terminator, so copy it with its width into a buffer one byte longer
    before using it as a C string. */
typedef struct OptionCardRecord
{
    uint32_t modelCode;      /**< 0: the card's model code */
    char name[25];           /**< 4 */
    char serial[17];         /**< 29 */
    char hardwareVersion[6]; /**< 46 */
    char firmwareVersion[20]; /**< 52 */
    uint8_t cardData[260];   /**< 72: the rest of the information block, then the others */
} OptionCardRecord;

/** The family of the connected stage (message GetStageType).  10, 12 and 17
    name no stage. */
typedef enum StageGroup QUORIX_ENUM_U32
{
    eStageGroupStandard = 0,
    eStageGroupPeltier = 1,
    eStageGroupGradient = 2,
    eStageGroupDSC = 3,
    eStageGroupVacuum = 4,
    eStageGroupPressure = 5,
    eStageGroupMotorDriven = 6,
    eStageGroupTensileTest = 7,
    eStageGroupHSS = 8,
    eStageGroupTemperatureControlled = 9,
    eStageGroupCorrelativeMicroscopy = 11,
    eStageGroupTemperatureControlledVacuum = 13,
    eStageGroupTensileTestV2 = 14,
    eStageGroupDSCV2 = 15,
    eStageGroupFreezeDryingVialSystem = 16,
    eStageGroupPlunger = 18
} StageGroup;

/** A device on the controller's instrument bus. */
typedef enum InstrumentBusDeviceType QUORIX_ENUM_U32
{
    eBusDeviceNone = 0,
    eBusDeviceHG55 = 1,   /**< humidity generator */
    eBusDeviceLNP = 2,    /**< liquid nitrogen pump */
    eBusDeviceKeypod = 3, /**< hand-held keypad */
    eBusDeviceImagingStation = 4,
    eBusDeviceCW56 = 5 /**< water cooling pump */
} InstrumentBusDeviceType;

/* ------------------------------------------------------------------------ */
/* Error codes                                                               */
/* ------------------------------------------------------------------------ */

/** Codes of the controller-error query (message GetControllerError). */
typedef enum ControllerErrorCode QUORIX_ENUM_U32
{
    eControllerErrorNone = 0,
    /** The controller reports an error condition (no text of its own). */
    eControllerErrorReported = 1,
    /* Errors of the cryo correlative microscopy stage. */
    eControllerErrorCrxChamberSensorOpenCircuit = 21,
    eControllerErrorCrxChamberSensorOverRange = 22,
    eControllerErrorCrxLn2SwitchSensorOpenCircuit = 23,
    eControllerErrorCrxLn2SwitchSensorOverRange = 24,
    eControllerErrorCrxDewarSensorOpenCircuit = 25,
    eControllerErrorCrxDewarSensorOverRange = 26,
    eControllerErrorCrxDewarEmpty = 27,
    eControllerErrorCrxBaseSensorOpenCircuit = 28,
    eControllerErrorCrxBaseSensorOverRange = 29,
    eControllerErrorCrxMotorPosition = 30
} ControllerErrorCode;

/** The 28 controller error texts: X(index, text).  Entries 1 to 17 are the
    controller's own error reasons; entries 18 to 27 belong to the stage
    error codes 21 to 30 in order (see quorixControllerErrorText). */
#define QUORIX_CONTROLLER_ERROR_MESSAGES(X)                                                        \
    X(0, "No Error")                                                                               \
    X(1, "Stage cable disconnected from the controller")                                           \
    X(2, "Stage cable identifier error")                                                           \
    X(3, "Stage temperature sensor open circuit or over-range")                                    \
    X(4, "Load power supply is incorrect for the stage type")                                      \
    X(5, "The stage requires a relay fitted in the C55")                                           \
    X(6, "The controller has the wrong combination of option boards")                              \
    X(7, "Cable disconnected from one of the option boards")                                       \
    X(8, "Incorrect cable connected to one of the option boards")                                  \
    X(9, "Sensor open circuit or overrange on one of the option boards")                           \
    X(10, "The controller unit fan is not working correctly")                                      \
    X(11, "The LNP is reporting an error")                                                         \
    X(12, "There has been a communications error")                                                 \
    X(13, "The cooling water is too warm or is not flowing through the stage")                     \
    X(14, "HSS300 motor drive overheating error")                                                  \
    X(15, "HSS300 motor winding error (type 1)")                                                   \
    X(16, "HSS300 motor winding error (type 2)")                                                   \
    X(17, "(reserved for future development)")                                                     \
    X(18, "CRX170 Chamber sensor open circuit")                                                    \
    X(19, "CRX170 Chamber sensor over range")                                                      \
    X(20, "CRX170 LN2 Switch sensor open circuit")                                                 \
    X(21, "CRX170 LN2 Switch sensor over range")                                                   \
    X(22, "CRX170 Dewar sensor open circuit")                                                      \
    X(23, "CRX170 Dewar sensor over range")                                                        \
    X(24, "CRX170 Dewar empty")                                                                    \
    X(25, "CRX170 Base sensor open circuit")                                                       \
    X(26, "CRX170 Base sensor over range")                                                         \
    X(27, "CRX170 Motor position error")

/** Number of entries of the controller error text table. */
#define QUORIX_CONTROLLER_ERROR_MESSAGE_COUNT 28

#define QUORIX_DETAIL_ERROR_MESSAGE_TEXT(index, text) text,

/** Entry `index` (0 to 27) of the controller error text table, or NULL. */
QUORIX_HEADER_FUNCTION const char* quorixControllerErrorMessage(uint32_t index)
{
    static const char* const messages[QUORIX_CONTROLLER_ERROR_MESSAGE_COUNT] = {
        QUORIX_CONTROLLER_ERROR_MESSAGES(QUORIX_DETAIL_ERROR_MESSAGE_TEXT)};
    return index < QUORIX_CONTROLLER_ERROR_MESSAGE_COUNT ? messages[index] : NULL;
}

#undef QUORIX_DETAIL_ERROR_MESSAGE_TEXT

/** The text for a code of the controller-error query: "No Error" for 0, the
    stage texts for 21 to 30, NULL for 1 (the controller names no reason) and
    for codes the query does not return. */
QUORIX_HEADER_FUNCTION const char* quorixControllerErrorText(uint32_t code)
{
    if (code == eControllerErrorNone)
        return quorixControllerErrorMessage(0);
    if (code >= eControllerErrorCrxChamberSensorOpenCircuit &&
        code <= eControllerErrorCrxMotorPosition)
        return quorixControllerErrorMessage(code - 3u);
    return NULL;
}

/** Codes the error callbacks receive: X(Name, value) for the enumerator
    eSDKError<Name>.  Codes of the range 0xECF000xx not listed are unused. */
#define QUORIX_SDK_ERROR_CODES(X)                                                                  \
    X(NotInitialised, 0xECF00001u)                                                                 \
    X(NoCommsInfo, 0xECF00002u)                                                                    \
    X(RegistrationFailed, 0xECF00003u)                                                             \
    X(ControllerCreationFailed, 0xECF00004u)                                                       \
    X(SerialThreadStartFailed, 0xECF00005u)                                                        \
    X(SerialConfigurationFailed, 0xECF00006u)                                                      \
    X(SerialPortCreationFailed, 0xECF00007u)                                                       \
    X(SerialPortOpenFailed, 0xECF00008u)                                                           \
    X(SerialReceiveError, 0xECF0000Au)                                                             \
    X(ReplyDiscarded, 0xECF0000Bu)                                                                 \
    X(USBThreadStartFailed, 0xECF0000Cu)                                                           \
    X(USBConfigurationFailed, 0xECF0000Du)                                                         \
    X(USBHandleFailed, 0xECF0000Eu)                                                                \
    X(USBReceiverTerminated, 0xECF0000Fu)                                                          \
    X(USBSendFailed, 0xECF00011u)                                                                  \
    X(SerialSendFailed, 0xECF00013u)                                                               \
    X(ReceiveTimeout, 0xECF00015u)                                                                 \
    X(FailureResponse, 0xECF00016u)                                                                \
    X(MisalignedPacket, 0xECF00017u)                                                               \
    X(PlungerScriptStepFailed, 0xECF00018u)

#ifdef __cplusplus
#define QUORIX_DETAIL_SDK_ERROR_ENUMERATOR(name, value) eSDKError##name = (value),
/** An SDK error code (32 bits). */
typedef enum SDKErrorCode QUORIX_ENUM_U32
{
    QUORIX_SDK_ERROR_CODES(QUORIX_DETAIL_SDK_ERROR_ENUMERATOR)
} SDKErrorCode;
#undef QUORIX_DETAIL_SDK_ERROR_ENUMERATOR
#else
/* C enumerators cannot exceed INT_MAX, so C gets the codes as constants of
   type unsigned int (usable in case labels); the values are those of
   QUORIX_SDK_ERROR_CODES. */
typedef uint32_t SDKErrorCode;
#define eSDKErrorNotInitialised 0xECF00001u
#define eSDKErrorNoCommsInfo 0xECF00002u
#define eSDKErrorRegistrationFailed 0xECF00003u
#define eSDKErrorControllerCreationFailed 0xECF00004u
#define eSDKErrorSerialThreadStartFailed 0xECF00005u
#define eSDKErrorSerialConfigurationFailed 0xECF00006u
#define eSDKErrorSerialPortCreationFailed 0xECF00007u
#define eSDKErrorSerialPortOpenFailed 0xECF00008u
#define eSDKErrorSerialReceiveError 0xECF0000Au
#define eSDKErrorReplyDiscarded 0xECF0000Bu
#define eSDKErrorUSBThreadStartFailed 0xECF0000Cu
#define eSDKErrorUSBConfigurationFailed 0xECF0000Du
#define eSDKErrorUSBHandleFailed 0xECF0000Eu
#define eSDKErrorUSBReceiverTerminated 0xECF0000Fu
#define eSDKErrorUSBSendFailed 0xECF00011u
#define eSDKErrorSerialSendFailed 0xECF00013u
#define eSDKErrorReceiveTimeout 0xECF00015u
#define eSDKErrorFailureResponse 0xECF00016u
#define eSDKErrorMisalignedPacket 0xECF00017u
#define eSDKErrorPlungerScriptStepFailed 0xECF00018u
#endif

/* ------------------------------------------------------------------------ */
/* Flag records                                                              */
/* ------------------------------------------------------------------------ */

/** Result of a connection attempt (message OpenComms): a 32-bit set of the
    ConnectionStatusFlag bits below.  Bits 12 to 31 are never set. */
typedef uint32_t ConnectionStatus;

/** The bits of a ConnectionStatus, as masks. */
typedef enum ConnectionStatusFlag QUORIX_ENUM_U32
{
    /** The transport is open and configured; also set with
        eConnectionStatusAlreadyOpen.  Cleared by any later failure. */
    eConnectionStatusConnected = 1u << 0,
    /** USB: no device of the requested kind or serial number opened. */
    eConnectionStatusDeviceNotFound = 1u << 1,
    /** USB: several devices and no serial number matches (with bit 6). */
    eConnectionStatusMultipleDevices = 1u << 2,
    /** The controller's configuration sequence failed. */
    eConnectionStatusConfigurationFailed = 1u << 3,
    /** The connection manager refused to register the controller. */
    eConnectionStatusRegistrationFailed = 1u << 4,
    /** The controller or the serial port object was not created. */
    eConnectionStatusCreationFailed = 1u << 5,
    /** USB: set together with eConnectionStatusMultipleDevices. */
    eConnectionStatusSerialNumberRequired = 1u << 6,
    /** The port or device was open already (with bit 0). */
    eConnectionStatusAlreadyOpen = 1u << 7,
    /** The serial port layer rejected the port name or a setting. */
    eConnectionStatusInvalidPort = 1u << 8,
    /** The serial port layer reported an input/output error on opening. */
    eConnectionStatusPortError = 1u << 9,
    /** USB: the receive or the transmit thread did not start. */
    eConnectionStatusThreadStartFailed = 1u << 10,
    /** Any other failure while opening the serial port. */
    eConnectionStatusUnexpectedError = 1u << 11
} ConnectionStatusFlag;

/*
 * ControllerStatus and StageConfig are 64-bit flag records.  Each is a union
 * of the whole word, `value`, and `flag`, the named bits as one-bit fields:
 * status.flag.heater1Started is bit 2 of status.value.  The bit fields are
 * unsigned int, so C99 accepts them, laid out from the least significant bit
 * of each 32-bit half as the x86-64 and i386 ABIs of gcc and clang do; the
 * assertions at the end of this file and the header tests hold every named
 * bit to its position.  Set and test bits through either member; copy and
 * compare whole records through `value`.
 *
 * The X-macro lists give the named bits as X(bit, name), for code that walks
 * them (status dumps, name lookups).
 */

/** Named bits of ControllerStatus, X(bit, name), in bit order. */
#define QUORIX_CONTROLLER_STATUS_FLAGS(X)                                                          \
    X(0, controllerError)                                                                          \
    X(1, heater1RampSetPoint)                                                                      \
    X(2, heater1Started)                                                                           \
    X(3, heater2RampSetPoint)                                                                      \
    X(4, heater2Started)                                                                           \
    X(5, vacuumRampSetPoint)                                                                       \
    X(6, vacuumCtrlStarted)                                                                        \
    X(7, vacuumValveClosed)                                                                        \
    X(8, vacuumValveOpen)                                                                          \
    X(9, humidityRampSetPoint)                                                                     \
    X(10, humidityCtrlStarted)                                                                     \
    X(11, lnpCoolingPumpOn)                                                                        \
    X(12, lnpCoolingPumpAuto)                                                                      \
    X(14, HumidityDesiccantConditioning)                                                           \
    X(41, motorTravelMinX)                                                                         \
    X(42, motorTravelMaxX)                                                                         \
    X(43, motorStoppedX)                                                                           \
    X(44, motorTravelMinY)                                                                         \
    X(45, motorTravelMaxY)                                                                         \
    X(46, motorStoppedY)                                                                           \
    X(47, motorTravelMinZ)                                                                         \
    X(48, motorTravelMaxZ)                                                                         \
    X(49, motorStoppedZ)                                                                           \
    X(50, sampleCal)                                                                               \
    X(51, motorDistanceCalTST)                                                                     \
    X(52, hssRotMotorStopped)                                                                      \
    X(53, hssGapMotorStopped)                                                                      \
    X(54, hssLidOn)                                                                                \
    X(55, hssRefLimit)                                                                             \
    X(56, hssZeroLimit)

/** The named bits of ControllerStatus as one-bit fields. */
typedef struct ControllerStatusFlags
{
    unsigned int controllerError : 1;               /* bit 0 */
    unsigned int heater1RampSetPoint : 1;           /* bit 1 */
    unsigned int heater1Started : 1;                /* bit 2 */
    unsigned int heater2RampSetPoint : 1;           /* bit 3 */
    unsigned int heater2Started : 1;                /* bit 4 */
    unsigned int vacuumRampSetPoint : 1;            /* bit 5 */
    unsigned int vacuumCtrlStarted : 1;             /* bit 6 */
    unsigned int vacuumValveClosed : 1;             /* bit 7 */
    unsigned int vacuumValveOpen : 1;               /* bit 8 */
    unsigned int humidityRampSetPoint : 1;          /* bit 9 */
    unsigned int humidityCtrlStarted : 1;           /* bit 10 */
    unsigned int lnpCoolingPumpOn : 1;              /* bit 11 */
    unsigned int lnpCoolingPumpAuto : 1;            /* bit 12 */
    unsigned int : 1;                               /* bit 13 */
    unsigned int HumidityDesiccantConditioning : 1; /* bit 14 */
    unsigned int : 17;                              /* bits 15..31 */
    unsigned int : 9;                               /* bits 32..40 */
    unsigned int motorTravelMinX : 1;               /* bit 41 */
    unsigned int motorTravelMaxX : 1;               /* bit 42 */
    unsigned int motorStoppedX : 1;                 /* bit 43 */
    unsigned int motorTravelMinY : 1;               /* bit 44 */
    unsigned int motorTravelMaxY : 1;               /* bit 45 */
    unsigned int motorStoppedY : 1;                 /* bit 46 */
    unsigned int motorTravelMinZ : 1;               /* bit 47 */
    unsigned int motorTravelMaxZ : 1;               /* bit 48 */
    unsigned int motorStoppedZ : 1;                 /* bit 49 */
    unsigned int sampleCal : 1;                     /* bit 50 */
    unsigned int motorDistanceCalTST : 1;           /* bit 51 */
    unsigned int hssRotMotorStopped : 1;            /* bit 52 */
    unsigned int hssGapMotorStopped : 1;            /* bit 53 */
    unsigned int hssLidOn : 1;                      /* bit 54 */
    unsigned int hssRefLimit : 1;                   /* bit 55 */
    unsigned int hssZeroLimit : 1;                  /* bit 56 */
    unsigned int : 7;                               /* bits 57..63 */
} ControllerStatusFlags;

/** The controller's status flags, filled from its periodic status reply and
    carried by every new-value event. */
typedef union ControllerStatus
{
    uint64_t value;
    ControllerStatusFlags flag;
} ControllerStatus;

/** A new controller's status: all three motors stopped (bits 43, 46, 49). */
#define QUORIX_CONTROLLER_STATUS_INITIAL                                                           \
    ((UINT64_C(1) << 43) | (UINT64_C(1) << 46) | (UINT64_C(1) << 49))

/** Named bits of StageConfig, X(bit, name), in the order the status dump
    prints them (supportsPressure, bit 25, follows supportsVacuum). */
#define QUORIX_STAGE_CONFIG_FLAGS(X)                                                               \
    X(0, standardStage)                                                                            \
    X(1, highTempStage)                                                                            \
    X(2, peltierStage)                                                                             \
    X(3, gradedStage)                                                                              \
    X(4, tensileStage)                                                                             \
    X(5, dscStage)                                                                                 \
    X(6, warmStage)                                                                                \
    X(7, itoStage)                                                                                 \
    X(8, hss300Stage)                                                                              \
    X(9, correlativeStage)                                                                         \
    X(21, coolingManual)                                                                           \
    X(22, coolingAutomatic)                                                                        \
    X(23, coolingDual)                                                                             \
    X(24, coolingDualSpeedIndependent)                                                             \
    X(26, heater1)                                                                                 \
    X(27, heater1TempCtrl)                                                                         \
    X(28, heater1TempCtrlProbe)                                                                    \
    X(36, heater2)                                                                                 \
    X(37, heater12IndependentLimits)                                                               \
    X(46, waterCoolingSensorFitted)                                                                \
    X(47, home)                                                                                    \
    X(48, supportsVacuum)                                                                          \
    X(25, supportsPressure)                                                                        \
    X(49, motorX)                                                                                  \
    X(50, motorY)                                                                                  \
    X(51, motorZ)                                                                                  \
    X(52, supportsHumidity)

/** The named bits of StageConfig as one-bit fields. */
typedef struct StageConfigFlags
{
    unsigned int standardStage : 1;               /* bit 0 */
    unsigned int highTempStage : 1;               /* bit 1 */
    unsigned int peltierStage : 1;                /* bit 2 */
    unsigned int gradedStage : 1;                 /* bit 3 */
    unsigned int tensileStage : 1;                /* bit 4 */
    unsigned int dscStage : 1;                    /* bit 5 */
    unsigned int warmStage : 1;                   /* bit 6 */
    unsigned int itoStage : 1;                    /* bit 7 */
    unsigned int hss300Stage : 1;                 /* bit 8 */
    unsigned int correlativeStage : 1;            /* bit 9 */
    unsigned int : 11;                            /* bits 10..20 */
    unsigned int coolingManual : 1;               /* bit 21 */
    unsigned int coolingAutomatic : 1;            /* bit 22 */
    unsigned int coolingDual : 1;                 /* bit 23 */
    unsigned int coolingDualSpeedIndependent : 1; /* bit 24 */
    unsigned int supportsPressure : 1;            /* bit 25 */
    unsigned int heater1 : 1;                     /* bit 26 */
    unsigned int heater1TempCtrl : 1;             /* bit 27 */
    unsigned int heater1TempCtrlProbe : 1;        /* bit 28 */
    unsigned int : 3;                             /* bits 29..31 */
    unsigned int : 4;                             /* bits 32..35 */
    unsigned int heater2 : 1;                     /* bit 36 */
    unsigned int heater12IndependentLimits : 1;   /* bit 37 */
    unsigned int : 8;                             /* bits 38..45 */
    unsigned int waterCoolingSensorFitted : 1;    /* bit 46 */
    unsigned int home : 1;                        /* bit 47 */
    unsigned int supportsVacuum : 1;              /* bit 48 */
    unsigned int motorX : 1;                      /* bit 49 */
    unsigned int motorY : 1;                      /* bit 50 */
    unsigned int motorZ : 1;                      /* bit 51 */
    unsigned int supportsHumidity : 1;            /* bit 52 */
    unsigned int : 11;                            /* bits 53..63 */
} StageConfigFlags;

/** What the connected stage is and supports. */
typedef union StageConfig
{
    uint64_t value;
    StageConfigFlags flag;
} StageConfig;

/** The controller's own 64-bit configuration word, passed on unchanged; its
    bits have no names. */
typedef uint64_t ControllerConfig;

/* ------------------------------------------------------------------------ */
/* Variant                                                                   */
/* ------------------------------------------------------------------------ */

/**
 * An 8-byte untagged union: the caller and the library agree on the member
 * from the operation (the stage value catalogue names it per value).  Where
 * an operation takes a 16-bit quantity it takes the low 16 bits of vUint32;
 * an operation that takes a bool reads byte 0 only.
 *
 * In C++ the default constructor sets all eight bytes to zero.  The other
 * constructors (from bool, int32_t, uint32_t, float, uint64_t, TSTMode and
 * ControllerType) write only the bytes of their own member: vBoolean byte
 * 0, the 32-bit members bytes 0..3, vUint64 all eight.  They never write the
 * other bytes, but C++ counts the bytes outside the member of a newly
 * constructed object as indeterminate, and an optimising compiler that sees
 * the whole construction may fill them (with zeros, typically); so read back
 * only the member written.  The assignments from the same types write their
 * member into an existing Variant and keep the other bytes as they are: use
 * them, or the members, where the rest of a caller's Variant must survive.
 *
 * There is deliberately no constructor or assignment from a pointer, so that
 * a pointer cannot silently become a bool: set vPtr.  Variant is trivially
 * copyable; copies move all eight bytes.
 */
typedef union Variant
{
    bool vBoolean;
    int32_t vInt32;
    uint32_t vUint32;
    float vFloat32;
    uint64_t vUint64;
    void* vPtr; /**< 8 bytes on 64-bit hosts, bytes 0..3 on 32-bit ones */
    TSTMode vTSTMode;
    ControllerType vControllerType;
#ifdef __cplusplus
    constexpr Variant() noexcept : vUint64(0) {}
    // Assignments in the body, not member initialisers, and not constexpr:
    // a constant-initialised member makes the compiler build all eight
    // bytes as one constant, zeros beyond the member.
    Variant(bool value) noexcept
    {
        vBoolean = value;
    }
    Variant(int32_t value) noexcept
    {
        vInt32 = value;
    }
    Variant(uint32_t value) noexcept
    {
        vUint32 = value;
    }
    Variant(float value) noexcept
    {
        vFloat32 = value;
    }
    Variant(uint64_t value) noexcept
    {
        vUint64 = value;
    }
    Variant(TSTMode value) noexcept
    {
        vTSTMode = value;
    }
    Variant(ControllerType value) noexcept
    {
        vControllerType = value;
    }
    template <typename T> Variant(T*) = delete;

    Variant& operator=(bool value) noexcept
    {
        vBoolean = value;
        return *this;
    }
    Variant& operator=(int32_t value) noexcept
    {
        vInt32 = value;
        return *this;
    }
    Variant& operator=(uint32_t value) noexcept
    {
        vUint32 = value;
        return *this;
    }
    Variant& operator=(float value) noexcept
    {
        vFloat32 = value;
        return *this;
    }
    Variant& operator=(uint64_t value) noexcept
    {
        vUint64 = value;
        return *this;
    }
    Variant& operator=(TSTMode value) noexcept
    {
        vTSTMode = value;
        return *this;
    }
    Variant& operator=(ControllerType value) noexcept
    {
        vControllerType = value;
        return *this;
    }
    template <typename T> Variant& operator=(T*) = delete;
#endif
} Variant;

/* ------------------------------------------------------------------------ */
/* Connection descriptions                                                   */
/* ------------------------------------------------------------------------ */

/** Settings of a serial connection (the serial part of CommsInfo). */
typedef struct SerialCommsInfo
{
    char port[64];        /**< 0: device path, zero-terminated */
    uint32_t baudrate;    /**< 64: line speed, 115200 */
    uint32_t bytesize;    /**< 68: data bits, 8 */
    uint32_t parity;      /**< 72: 0 none */
    uint32_t stopbits;    /**< 76: 1 */
    uint32_t flowcontrol; /**< 80: 0 none */
    uint32_t timeout;     /**< 84: reply timeout, ms (3000) */
    uint32_t portTimeout; /**< 88: port read/write timeout, ms (5) */
    uint8_t reserved[32]; /**< 92: zero */
} SerialCommsInfo;

/** Settings of a USB connection (the USB part of CommsInfo). */
typedef struct USBCommsInfo
{
    uint16_t vendorID;     /**< 0: QUORIX_DEFAULT_VENDOR_ID */
    uint16_t productID;    /**< 2: a USBProductID; 1 any controller */
    char serialNumber[17]; /**< 4: the device wanted, or empty for any */
    uint8_t reserved1[3];  /**< 21: zero */
    uint32_t timeout;      /**< 24: reply timeout, ms (3000) */
    uint8_t reserved2[96]; /**< 28: zero */
} USBCommsInfo;

/** The transport-specific part of a CommsInfo, chosen by its type. */
typedef union CommsSettings
{
    SerialCommsInfo serial; /**< when type is eCommsTypeSerial */
    USBCommsInfo usb;       /**< when type is eCommsTypeUSB */
} CommsSettings;

/** One connection to open.  Fill it with quorixInitialiseUSBCommsInfo or
    quorixInitialiseSerialCommsInfo, then change fields as needed. */
typedef struct CommsInfo
{
    uint32_t type;          /**< 0: a CommsType */
    CommsSettings settings; /**< 4 */
} CommsInfo;

/** One discovered USB controller (messages ListUSBDevices and
    GetUSBDeviceInfo). */
typedef struct USBDeviceInfo
{
    uint16_t vendorID;     /**< 0 */
    uint16_t productID;    /**< 2 */
    char serialNumber[17]; /**< 4 */
    uint8_t reserved1[3];  /**< 21 */
    char manufacturer[25]; /**< 24 */
    uint8_t reserved2[3];  /**< 49 */
    char product[25];      /**< 52 */
    uint8_t reserved3[3];  /**< 77 */
} USBDeviceInfo;

/* ------------------------------------------------------------------------ */
/* Records handed out by messages                                            */
/* ------------------------------------------------------------------------ */

/** Shear-cell parameters for the shear-cell check (message
    HssCheckValues); each field is the stage value named beside it. */
typedef struct HSSVars
{
    uint32_t shearMode;  /**< 0: 0 to 3, eStageValueTypeHssMode */
    float gap;           /**< 4: eStageValueTypeHssGap */
    float strain;        /**< 8: eStageValueTypeHssStrain */
    float shearRate;     /**< 12: eStageValueTypeHssRate */
    float frequency;     /**< 16: oscillation, eStageValueTypeHssFrequency */
    uint8_t direction;   /**< 20: 0 or 1, eStageValueTypeHssDirection */
    uint8_t reserved[3]; /**< 21: zero */
} HSSVars;

/** The state of one heater program as the controller reports it in its
    status reply (message GetProgramState). */
typedef struct Running
{
    uint32_t programWord;          /**< 0: reported word (value 59 for program 1) */
    float lnpSpeed;                /**< 4: liquid nitrogen pump speed, 0 to 100 */
    float voltage;                 /**< 8: heater voltage */
    float current;                 /**< 12: heater current */
    uint8_t reserved16[4];         /**< 16: reported, carried unchanged */
    uint8_t runFlags;              /**< 20: bit 6 (0x40) the heating program runs */
    uint8_t reserved21[2];         /**< 21: reported, carried unchanged */
    uint8_t errorFlags;            /**< 23: bit 0 the controller reports an error */
    uint32_t imagingStationStatus; /**< 24: written by the imaging station */
    uint8_t reserved28[4];         /**< 28: reported, carried unchanged */
    ControllerStatus status;       /**< 32: the controller status flags */
} Running;

/** Running.runFlags bit: the heating program is running. */
#define QUORIX_RUNNING_FLAG_PROGRAM_RUNNING 0x40u
/** Running.errorFlags bit: the controller reports an error. */
#define QUORIX_RUNNING_FLAG_CONTROLLER_ERROR 0x01u

/** What the controller and its stage reported about themselves, assembled
    from three configuration replies (bytes 0..171, 172..343, 344..455).
    Text fields are zero-terminated when shorter than their field. */
typedef struct ConnectionInformation
{
    uint32_t controllerModel;           /**< 0: model code; 10014, 10015 the C56 family */
    char controllerName[25];            /**< 4 */
    char controllerSerial[17];          /**< 29 */
    char controllerHardwareVersion[6];  /**< 46 */
    char controllerFirmwareVersion[20]; /**< 52: a prefix character, then a number */
    uint32_t controllerWord72;          /**< 72: reported, not interpreted */
    uint32_t mainsFrequency;            /**< 76: mains frequency code, 0 or 8 */
    uint32_t controllerMode;            /**< 80: 0 to 2 (value 50) */
    uint32_t controllerWord84;          /**< 84: reported, not interpreted */
    uint32_t triggerSignalWidth;        /**< 88: value 170 */
    uint32_t triggerSignalEnabled;      /**< 92: 1 when enabled (value 49) */
    uint32_t stageId;                   /**< 96: stage identifier code */
    char stageName[25];                 /**< 100 */
    char stageSerial[17];               /**< 125 */
    char stageHardwareVersion[6];       /**< 142 */
    char stageFirmwareVersion[12];      /**< 148 */
    uint32_t stageWord160;              /**< 160: reported, not interpreted */
    float stageMinTemp;                 /**< 164: stage minimum temperature */
    float stageMaxTemp;                 /**< 168: stage maximum temperature */
    float maxRampRate;                  /**< 172: maximum heater ramp rate, per minute */
    uint8_t reserved176[4];             /**< 176 */
    uint32_t heater1LimitWord180;       /**< 180: heater 1 limit word, not interpreted */
    uint32_t heater1LimitWord184;       /**< 184: heater 1 limit word, not interpreted */
    uint8_t stageByte188;               /**< 188: not interpreted */
    /** 189: bit 1 lets motor velocities go down to -20000; bit 4 sample
        calibration applied (bits 4 and 5 cleared when it is removed). */
    uint8_t stageFlags;
    uint8_t reserved190[30];      /**< 190 */
    float sampleCalTable[14];     /**< 220: the stored sample calibration table */
    uint8_t reserved276[44];      /**< 276 */
    uint32_t controllerWords[17]; /**< 320: controller words 1 to 17 (values 101..117) */
    uint8_t reserved388[4];       /**< 388 */
    float heater2MinTemp;         /**< 392 */
    float heater2MaxTemp;         /**< 396 */
    float heater2MaxRampRate;     /**< 400 */
    uint8_t reserved404[4];       /**< 404 */
    uint32_t heater2LimitWord408; /**< 408: heater 2 limit word, not interpreted */
    uint32_t heater2LimitWord412; /**< 412: heater 2 limit word, not interpreted */
    uint8_t reserved416[40];      /**< 416 */
} ConnectionInformation;

/** ConnectionInformation.stageFlags bit: motor velocities may go down to
    -20000. */
#define QUORIX_STAGE_FLAG_NEGATIVE_MOTOR_VELOCITY 0x02u
/** ConnectionInformation.stageFlags bit: the sample calibration is applied. */
#define QUORIX_STAGE_FLAG_SAMPLE_CAL_APPLIED 0x10u
/** ConnectionInformation.stageFlags bit cleared with the calibration-applied
    bit when the calibration is removed. */
#define QUORIX_STAGE_FLAG_SAMPLE_CAL_BIT5 0x20u

/** Modulation settings of a calorimetry stage (message
    DscSendModulationData): sent to the controller unchanged. */
typedef struct DSCModulationData
{
    uint8_t settings[8];   /**< 0: modulation settings, passed through */
    uint8_t selector;      /**< 8: also sent as the command's first argument */
    uint8_t reserved9[3];  /**< 9: passed through */
} DSCModulationData;

/** One step of a plunger script (message PlungerExecuteScript), 12 bytes.
    type 0: move axis 1 (value1 velocity, value2 target position); 1: move
    axis 2 (the same); 2: set the status output to value2 (0 or 1) and wait
    until the unit reports it (value1: the longest wait in ms, 0 for the
    default); 3: send the reset parameter; 4: glow cycle (value1 1 starts,
    0 stops); 5: pause value1 milliseconds.  Other types are skipped. */
typedef struct PlungerScriptCommand
{
    uint32_t type; /**< 0 */
    float value1;  /**< 4 */
    float value2;  /**< 8 */
#ifdef __cplusplus
    PlungerScriptCommand() : type(0), value1(0.0f), value2(0.0f) {}
    PlungerScriptCommand(uint32_t t, float v1, float v2) : type(t), value1(v1), value2(v2) {}
#endif
} PlungerScriptCommand;

/* ------------------------------------------------------------------------ */
/* Callbacks                                                                 */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
extern "C" {
#endif

/** A reply arrived; `status` is the controller's current status. */
typedef void (*QuorixNewValueCallback)(uint64_t handle, ControllerStatus status);
/** Older form of the new-value callback (flat interface). */
typedef void (*QuorixDeprecatedNewValueCallback)(uint64_t handle);
/** A connection was registered under `handle`. */
typedef void (*QuorixConnectedCallback)(uint64_t handle);
/** Older form of the connected callback (flat interface). */
typedef void (*QuorixDeprecatedConnectedCallback)(void);
/** A connection closed, or an open attempt failed (handle 0). */
typedef void (*QuorixDisconnectedCallback)(uint64_t handle);
/** Older form of the disconnected callback (flat interface). */
typedef void (*QuorixDeprecatedDisconnectedCallback)(void);
/** An SDK error code for `handle` (0 when no connection exists yet). */
typedef void (*QuorixErrorCallback)(uint64_t handle, uint32_t code);
/** A runtime log line. */
typedef void (*QuorixLogCallback)(LogSeverityCode severity, const char* text);

/* ------------------------------------------------------------------------ */
/* Message codes                                                             */
/* ------------------------------------------------------------------------ */

/** The codes quorixProcessMessage accepts, X(code, Name) for the enumerator
    eQuorixFunctionMsgCode_<Name>.  0, 94 and 122 to 127 are unassigned;
    nothing lies above 132. */
/* clang-format off */
#define QUORIX_MESSAGE_CODES(X) \
    X(  1, OpenComms) \
    X(  2, CloseComms) \
    X(  3, GetControllerConfig) \
    X(  4, GetControllerError) \
    X(  5, GetControllerName) \
    X(  6, GetControllerSerial) \
    X(  7, GetStatus) \
    X(  8, GetStageConfig) \
    X(  9, GetStageSerial) \
    X( 10, GetStageName) \
    X( 11, GetMaxValue) \
    X( 12, GetMinValue) \
    X( 13, GetResolution) \
    X( 14, ApplySampleCals) \
    X( 15, SaveSampleCals) \
    X( 16, StartHeating) \
    X( 17, StartVacuum) \
    X( 18, StartHumidity) \
    X( 19, StartHumidityDesiccantConditioning) \
    X( 20, StartMotors) \
    X( 21, GetValue) \
    X( 22, SetValue) \
    X( 23, TstCalibrateDistance) \
    X( 24, TstSetMode) \
    X( 25, TstZeroForce) \
    X( 26, TstZeroPosition) \
    X( 27, LnpSetMode) \
    X( 28, LnpSetSpeed) \
    X( 29, HssApplyValues) \
    X( 30, HssCheckValues) \
    X( 31, HssGotoReference) \
    X( 32, HssSensorCal) \
    X( 33, HssStartJogGap) \
    X( 34, HssStartJogRot) \
    X( 35, EnableLogging) \
    X( 36, DisableLogging) \
    X( 37, GetControllerFirmwareVersion) \
    X( 38, GetControllerHardwareVersion) \
    X( 39, GetStageFirmwareVersion) \
    X( 40, GetStageHardwareVersion) \
    X( 41, GetDataRate) \
    X( 42, SetDataRate) \
    X( 43, GetStageCableLimit) \
    X( 44, DscSendGainValues) \
    X( 45, DscSendPowerValues) \
    X( 46, DscSendBaselinePowerValues) \
    X( 47, DscSendTuaValues) \
    X( 48, DscSendModulationData) \
    X( 49, GetOptionBoardType) \
    X( 50, GetOptionBoardSlot) \
    X( 51, GetOptionBoardName) \
    X( 52, GetOptionBoardSerial) \
    X( 53, GetOptionBoardVersion) \
    X( 54, GetOptionBoardDeviceCount) \
    X( 55, GetOptionBoardDeviceName) \
    X( 56, GetOptionBoardDeviceSerial) \
    X( 57, GetOptionBoardDeviceVersion) \
    X( 58, GetStageType) \
    X( 59, IsBusDeviceConnected) \
    X( 60, GetBusDeviceName) \
    X( 61, GetBusDeviceSerial) \
    X( 62, GetBusDeviceFirmwareVersion) \
    X( 63, GetBusDeviceHardwareVersion) \
    X( 64, GetHG55CableName) \
    X( 65, GetHG55CableSerial) \
    X( 66, GetHG55CableVersion) \
    X( 67, IsControllerType) \
    X( 68, GetControllerInfoWords) \
    X( 69, EnableTriggerSignal) \
    X( 70, DisableTriggerSignal) \
    X( 71, SetMainsFrequency) \
    X( 72, InitialiseTriggerSignal) \
    X( 73, SetTriggerSignalType) \
    X( 74, SetTriggerSignalWidth) \
    X( 75, GetProgramState) \
    X( 76, GetStageInfoWord188) \
    X( 77, GetHeaterLimits) \
    X( 78, HssSendGapVel) \
    X( 79, HssSendGapOverride) \
    X( 80, HssSendGap) \
    X( 81, HssSendVel) \
    X( 82, HssSendRate) \
    X( 83, HssSendFrequency) \
    X( 84, HssSendStrain) \
    X( 85, HssSendDirection) \
    X( 86, HssStop) \
    X( 87, HssSendMotorTorque) \
    X( 88, TstCalibrateForce) \
    X( 89, ProgramControl1) \
    X( 90, ProgramControl2) \
    X( 91, ProgramControl3) \
    X( 92, GetBusDeviceId) \
    X( 93, GetStageId) \
    X( 95, GetControllerId) \
    X( 96, GetCommsInfo) \
    X( 97, GetStageInfoWord160) \
    X( 98, EnableLoopbackTesting) \
    X( 99, DisableLoopbackTesting) \
    X(100, DisableLogFile) \
    X(101, EnableLogFile) \
    X(102, SetRxTimeout) \
    X(103, PlungerExecuteScript) \
    X(104, PlungerIncubator) \
    X(105, PlungerEthaneBath) \
    X(106, PlungerGlowCycle) \
    X(107, CountUSBDevices) \
    X(108, ListUSBDevices) \
    X(109, StartDataRecording) \
    X(110, StopDataRecording) \
    X(111, AllowDataLogging) \
    X(112, DisallowDataLogging) \
    X(113, SetDataLoggerRate) \
    X(114, GetDataLoggerRate) \
    X(115, PlungerSuction) \
    X(116, PlungerEthaneAutoFill) \
    X(117, PlungerLiquidNitrogen) \
    X(118, PlungerIsExecutingScript) \
    X(119, SetLoggingLevel) \
    X(120, SendIDProgCommand) \
    X(121, GetIDProgCommandReply) \
    X(128, SendIDProgCommandNoReply) \
    X(129, TstHome) \
    X(130, GetUSBDeviceInfo) \
    X(131, CW56Start) \
    X(132, CW56Stop)
/* clang-format on */

#define QUORIX_DETAIL_MESSAGE_ENUMERATOR(code, name) eQuorixFunctionMsgCode_##name = (code),
/** A message code of quorixProcessMessage. */
typedef enum QuorixFunctionMsgCode QUORIX_ENUM_U32
{
    QUORIX_MESSAGE_CODES(QUORIX_DETAIL_MESSAGE_ENUMERATOR)
} QuorixFunctionMsgCode;
#undef QUORIX_DETAIL_MESSAGE_ENUMERATOR

/* ------------------------------------------------------------------------ */
/* Exported functions                                                        */
/* ------------------------------------------------------------------------ */

/** Starts the library: opens the runtime log (`logFilePath`, or the default
    name when null or empty), the USB layer and the process-wide services.
    True when initialised (also when it already was).  The other two
    arguments are accepted and not interpreted. */
QUORIX_API bool quorixInitialiseSDK(const char* logFilePath, const char* reserved1, bool reserved2);

/** Closes every connection and shuts the library down; allowed in either
    state. */
QUORIX_API void quorixExitSDK(void);

/** Zeroes `length` bytes of `buffer` and, when `length` is above 9, copies
    the version text with its terminator; false when it does not fit. */
QUORIX_API bool quorixGetVersion(char* buffer, uint64_t length);

/** Runs message `code` (a QuorixFunctionMsgCode) for the connection
    `handle`.  False when `result` is null or the code is unknown; otherwise
    true once the message has run, its own outcome being in `*result`.  Omit
    trailing parameters by passing zero Variants. */
QUORIX_API bool quorixProcessMessage(uint32_t code, uint64_t handle, Variant* result, Variant p1,
                                     Variant p2, Variant p3);

/** quorixProcessMessage for callers that cannot pass unions by value: the
    parameters are the Variants' eight bytes, `result` (not null) receives
    all eight bytes of the answer. */
QUORIX_API bool quorixProcessMessageCommon(uint32_t code, uint64_t handle, Variant* result,
                                           uint64_t p1, uint64_t p2, uint64_t p3);

/** Fills `info` for a serial connection on `port` (at most 63 characters
    are kept) with the given reply and port timeouts in milliseconds. */
QUORIX_API void quorixInitialiseSerialCommsInfoEx(CommsInfo* info, const char* port,
                                                  uint32_t timeout, uint32_t portTimeout);
/** quorixInitialiseSerialCommsInfoEx with timeouts 3000 and 5 ms. */
QUORIX_API void quorixInitialiseSerialCommsInfo(CommsInfo* info, const char* port);
/** Fills `info` for a USB connection: the default vendor ID, product ID 1
    (any controller), `serialNumber` (at most 16 characters; null or empty
    for any device) and the reply timeout in milliseconds. */
QUORIX_API void quorixInitialiseUSBCommsInfoEx(CommsInfo* info, const char* serialNumber,
                                               uint32_t timeout);
/** quorixInitialiseUSBCommsInfoEx with timeout 3000 ms. */
QUORIX_API void quorixInitialiseUSBCommsInfo(CommsInfo* info, const char* serialNumber);
/** The serial part of `info` when its type is serial, else NULL. */
QUORIX_API SerialCommsInfo* quorixGetSerialCommsInfo(CommsInfo* info);
/** The USB part of `info` when its type is USB, else NULL. */
QUORIX_API USBCommsInfo* quorixGetUSBCommsInfo(CommsInfo* info);

/** @name Callback registration
    Set: true when added, false when the function is registered already.
    Remove: true when it was registered and is gone.  Callbacks run on the
    library's event thread, one at a time, in posting order across all
    kinds.  A callback may call any library function, including registering
    and removing callbacks of any kind: a callback added while an event is
    being delivered is first called for the next event; one removed while an
    event is being delivered (by an earlier callback of that event) is not
    called for it, nor afterwards.  A removal on another thread returns only
    once a delivery of that kind in progress has ended, so the function is
    then neither running nor called again and what it uses may be freed; a
    callback must therefore not wait for a thread that is removing a
    callback of the same kind.  Registrations last until quorixExitSDK.
    @{ */
/** Calls `callback` after every reply from a connected box. */
QUORIX_API bool quorixSetCallbackNewValue(QuorixNewValueCallback callback);
/** Calls `callback` when a connection has been registered. */
QUORIX_API bool quorixSetCallbackControllerConnected(QuorixConnectedCallback callback);
/** Calls `callback` when a connection closed or an open failed. */
QUORIX_API bool quorixSetCallbackControllerDisconnected(QuorixDisconnectedCallback callback);
/** Calls `callback` with the SDK error codes posted by the library. */
QUORIX_API bool quorixSetCallbackError(QuorixErrorCallback callback);
/** Calls `callback` with each runtime log line while no log file is written. */
QUORIX_API bool quorixSetCallbackLog(QuorixLogCallback callback);
/** Stops calling a new-value callback. */
QUORIX_API bool quorixRemoveCallbackNewValue(QuorixNewValueCallback callback);
/** Stops calling a connected callback. */
QUORIX_API bool quorixRemoveCallbackControllerConnected(QuorixConnectedCallback callback);
/** Stops calling a disconnected callback. */
QUORIX_API bool quorixRemoveCallbackControllerDisconnected(QuorixDisconnectedCallback callback);
/** Stops calling an error callback. */
QUORIX_API bool quorixRemoveCallbackError(QuorixErrorCallback callback);
/** Stops calling a log callback. */
QUORIX_API bool quorixRemoveCallbackLog(QuorixLogCallback callback);
/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#include "QuorixValues.h"

/* The flat interface for older applications (OpenComms, GetValue, ...). */
#include "QuorixFlat.h"

/* ------------------------------------------------------------------------ */
/* Layout checks                                                             */
/* ------------------------------------------------------------------------ */

#define QUORIX_ASSERT_SIZE(type, size) QUORIX_STATIC_ASSERT(sizeof(type) == (size), size_of_##type)
#define QUORIX_ASSERT_OFFSET(type, field, offset)                                                  \
    QUORIX_STATIC_ASSERT(offsetof(type, field) == (offset), offset_of_##type##_##field)

QUORIX_ASSERT_SIZE(bool, 1);
QUORIX_ASSERT_SIZE(float, 4);
QUORIX_ASSERT_SIZE(TSTMode, 4);
QUORIX_ASSERT_SIZE(ControllerType, 4);
QUORIX_ASSERT_SIZE(LogSeverityCode, 4);
QUORIX_ASSERT_SIZE(StageValueType, 4);
QUORIX_ASSERT_SIZE(QuorixFunctionMsgCode, 4);
QUORIX_ASSERT_SIZE(SDKErrorCode, 4);

QUORIX_ASSERT_SIZE(Variant, 8);
QUORIX_ASSERT_SIZE(ConnectionStatus, 4);
QUORIX_ASSERT_SIZE(ControllerStatusFlags, 8);
QUORIX_ASSERT_SIZE(ControllerStatus, 8);
QUORIX_ASSERT_SIZE(StageConfigFlags, 8);
QUORIX_ASSERT_SIZE(StageConfig, 8);
QUORIX_ASSERT_SIZE(ControllerConfig, 8);

QUORIX_ASSERT_SIZE(SerialCommsInfo, 124);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, port, 0);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, baudrate, 64);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, bytesize, 68);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, parity, 72);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, stopbits, 76);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, flowcontrol, 80);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, timeout, 84);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, portTimeout, 88);
QUORIX_ASSERT_OFFSET(SerialCommsInfo, reserved, 92);

QUORIX_ASSERT_SIZE(USBCommsInfo, 124);
QUORIX_ASSERT_OFFSET(USBCommsInfo, vendorID, 0);
QUORIX_ASSERT_OFFSET(USBCommsInfo, productID, 2);
QUORIX_ASSERT_OFFSET(USBCommsInfo, serialNumber, 4);
QUORIX_ASSERT_OFFSET(USBCommsInfo, reserved1, 21);
QUORIX_ASSERT_OFFSET(USBCommsInfo, timeout, 24);
QUORIX_ASSERT_OFFSET(USBCommsInfo, reserved2, 28);

QUORIX_ASSERT_SIZE(OptionCardRecord, QUORIX_OPTION_CARD_RECORD_SIZE);
QUORIX_ASSERT_OFFSET(OptionCardRecord, name, 4);
QUORIX_ASSERT_OFFSET(OptionCardRecord, serial, 29);
QUORIX_ASSERT_OFFSET(OptionCardRecord, hardwareVersion, 46);
QUORIX_ASSERT_OFFSET(OptionCardRecord, firmwareVersion, 52);
QUORIX_ASSERT_OFFSET(OptionCardRecord, cardData, 72);

QUORIX_ASSERT_SIZE(CommsSettings, 124);
QUORIX_ASSERT_SIZE(CommsInfo, 128);
QUORIX_ASSERT_OFFSET(CommsInfo, type, 0);
QUORIX_ASSERT_OFFSET(CommsInfo, settings, 4);

QUORIX_ASSERT_SIZE(USBDeviceInfo, 80);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, vendorID, 0);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, productID, 2);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, serialNumber, 4);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, reserved1, 21);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, manufacturer, 24);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, reserved2, 49);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, product, 52);
QUORIX_ASSERT_OFFSET(USBDeviceInfo, reserved3, 77);

QUORIX_ASSERT_SIZE(HSSVars, 24);
QUORIX_ASSERT_OFFSET(HSSVars, shearMode, 0);
QUORIX_ASSERT_OFFSET(HSSVars, gap, 4);
QUORIX_ASSERT_OFFSET(HSSVars, strain, 8);
QUORIX_ASSERT_OFFSET(HSSVars, shearRate, 12);
QUORIX_ASSERT_OFFSET(HSSVars, frequency, 16);
QUORIX_ASSERT_OFFSET(HSSVars, direction, 20);
QUORIX_ASSERT_OFFSET(HSSVars, reserved, 21);

QUORIX_ASSERT_SIZE(Running, 40);
QUORIX_ASSERT_SIZE(DSCModulationData, 12);
QUORIX_ASSERT_OFFSET(DSCModulationData, selector, 8);
QUORIX_ASSERT_OFFSET(Running, programWord, 0);
QUORIX_ASSERT_OFFSET(Running, lnpSpeed, 4);
QUORIX_ASSERT_OFFSET(Running, voltage, 8);
QUORIX_ASSERT_OFFSET(Running, current, 12);
QUORIX_ASSERT_OFFSET(Running, reserved16, 16);
QUORIX_ASSERT_OFFSET(Running, runFlags, 20);
QUORIX_ASSERT_OFFSET(Running, reserved21, 21);
QUORIX_ASSERT_OFFSET(Running, errorFlags, 23);
QUORIX_ASSERT_OFFSET(Running, imagingStationStatus, 24);
QUORIX_ASSERT_OFFSET(Running, reserved28, 28);
QUORIX_ASSERT_OFFSET(Running, status, 32);

QUORIX_ASSERT_SIZE(ConnectionInformation, 456);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerModel, 0);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerName, 4);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerSerial, 29);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerHardwareVersion, 46);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerFirmwareVersion, 52);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerWord72, 72);
QUORIX_ASSERT_OFFSET(ConnectionInformation, mainsFrequency, 76);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerMode, 80);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerWord84, 84);
QUORIX_ASSERT_OFFSET(ConnectionInformation, triggerSignalWidth, 88);
QUORIX_ASSERT_OFFSET(ConnectionInformation, triggerSignalEnabled, 92);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageId, 96);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageName, 100);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageSerial, 125);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageHardwareVersion, 142);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageFirmwareVersion, 148);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageWord160, 160);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageMinTemp, 164);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageMaxTemp, 168);
QUORIX_ASSERT_OFFSET(ConnectionInformation, maxRampRate, 172);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved176, 176);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater1LimitWord180, 180);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater1LimitWord184, 184);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageByte188, 188);
QUORIX_ASSERT_OFFSET(ConnectionInformation, stageFlags, 189);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved190, 190);
QUORIX_ASSERT_OFFSET(ConnectionInformation, sampleCalTable, 220);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved276, 276);
QUORIX_ASSERT_OFFSET(ConnectionInformation, controllerWords, 320);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved388, 388);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater2MinTemp, 392);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater2MaxTemp, 396);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater2MaxRampRate, 400);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved404, 404);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater2LimitWord408, 408);
QUORIX_ASSERT_OFFSET(ConnectionInformation, heater2LimitWord412, 412);
QUORIX_ASSERT_OFFSET(ConnectionInformation, reserved416, 416);

#undef QUORIX_ASSERT_SIZE
#undef QUORIX_ASSERT_OFFSET

/* ------------------------------------------------------------------------ */
/* C++ names in the library's namespace                                      */
/* ------------------------------------------------------------------------ */

#ifdef __cplusplus
namespace QuorixSDK {
using ::CommsInfo;
using ::CommsSettings;
using ::CommsType;
using ::ConnectionInformation;
using ::ConnectionStatus;
using ::ConnectionStatusFlag;
using ::ControllerConfig;
using ::ControllerErrorCode;
using ::ControllerStatus;
using ::ControllerType;
using ::HSSVars;
using ::InstrumentBusDeviceType;
using ::LogSeverityCode;
using ::OptionBoardType;
using ::OptionCardRecord;
using ::QuorixFunctionMsgCode;
using ::Running;
using ::SDKErrorCode;
using ::SerialCommsInfo;
using ::StageConfig;
using ::StageGroup;
using ::StageValueMember;
using ::StageValueType;
using ::TSTMode;
using ::USBCommsInfo;
using ::USBDeviceInfo;
using ::USBProductID;
using ::Variant;
} // namespace QuorixSDK
#endif

/* NOLINTEND(modernize-use-using, modernize-use-nullptr) */

#endif /* QUORIX_QUORIXSDK_H */
