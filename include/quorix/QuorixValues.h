/**
 * @file QuorixValues.h
 * @brief Quorix SDK: the catalogue of stage values.
 *
 * Every quantity an application reads or writes through the value messages
 * (GetValue, SetValue, GetMaxValue, GetMinValue, GetResolution) is named by
 * one StageValueType.  Which object answers a value (the controller, an
 * option card, a bus device or the stage) depends on what is connected; this
 * file only names the values and says how each one travels.
 *
 * The whole catalogue is one X-macro list, QUORIX_STAGE_VALUES(X).  Each
 * entry is
 *
 *     X(number, Name, Member, "ops", recordBytes)
 *
 *   number       the enumerator's value, 0 to 252 without gaps
 *   Name         the enumerator's name after the prefix eStageValueType
 *   Member       the Variant member the value travels in, a StageValueMember
 *                without its prefix eStageValueMember
 *   "ops"        the operations some object answers for it: g get, s set,
 *                M maximum, m minimum, r resolution; i: the get takes an
 *                index in the input Variant's vUint32.  A value with "s" but
 *                no "g" is a command.  An empty string: never answered.
 *   recordBytes  for Record values, the size of the caller buffer the get
 *                fills (vPtr in, vBoolean out); 0 otherwise
 *
 * Applications (and the quorix command-line tool) may expand the list
 * themselves, for example to build a table of names:
 *
 *     #define NAME_ENTRY(number, name, member, ops, bytes) #name,
 *     static const char* const names[] = {QUORIX_STAGE_VALUES(NAME_ENTRY)};
 *
 * Include QuorixSDK.h rather than this file.
 */
#ifndef QUORIX_QUORIXVALUES_H
#define QUORIX_QUORIXVALUES_H

#ifndef QUORIX_QUORIXSDK_H
#error "include quorix/QuorixSDK.h instead of quorix/QuorixValues.h"
#endif

/* NOLINTBEGIN(modernize-use-using) */

/** How a stage value travels in a Variant. */
typedef enum StageValueMember QUORIX_ENUM_U32
{
    /** Nothing: a command without an argument, or a value never answered. */
    eStageValueMemberNone = 0,
    /** vBoolean (byte 0). */
    eStageValueMemberBoolean = 1,
    /** vUint32. */
    eStageValueMemberUint32 = 2,
    /** A 16-bit quantity in the low 16 bits of vUint32. */
    eStageValueMemberUint16 = 3,
    /** vFloat32. */
    eStageValueMemberFloat32 = 4,
    /** Two floats in the eight bytes of vUint64 (bytes 0..3 and 4..7). */
    eStageValueMemberFloatPair = 5,
    /** vTSTMode. */
    eStageValueMemberTSTMode = 6,
    /** A record: the input's vPtr names a caller buffer of the entry's
        recordBytes, which the answering object fills; the answer is a
        vBoolean. */
    eStageValueMemberRecord = 7,
    /** Set as an integer in vUint32, read back as vFloat32. */
    eStageValueMemberUint32SetFloat32Get = 8
} StageValueMember;

/* clang-format off */
#define QUORIX_STAGE_VALUES(X) \
    X(  0, Heater1Temp,               Float32,             "gr",     0) \
    X(  1, Heater1Rate,               Float32,             "gsMmr",  0) \
    X(  2, Heater1Limit,              Float32,             "gsMmr",  0) \
    X(  3, Heater1Power,              Float32,             "gMmr",   0) \
    X(  4, Heater1LnpSpeed,           Float32,             "gMmr",   0) \
    X(  5, Heater2Temp,               Float32,             "gr",     0) \
    X(  6, Reserved6,                 None,                "",       0) \
    X(  7, Reserved7,                 None,                "",       0) \
    X(  8, Heater2Power,              Float32,             "gMmr",   0) \
    X(  9, Heater2LnpSpeed,           Float32,             "gMmr",   0) \
    X( 10, WaterCoolingTemp,          Float32,             "g",      0) \
    X( 11, HumidityTemp,              Float32,             "gr",     0) \
    X( 12, Vacuum,                    Float32,             "gri",    0) \
    X( 13, VacuumSetPoint,            Float32,             "gsMmr",  0) \
    X( 14, Humidity,                  Float32,             "gr",     0) \
    X( 15, HumiditySetPoint,          Float32,             "gsMmr",  0) \
    X( 16, MotorPosX,                 Float32,             "gr",     0) \
    X( 17, MotorSetPointX,            Float32,             "gsMmr",  0) \
    X( 18, MotorVelX,                 Float32,             "gsMmr",  0) \
    X( 19, MotorPosY,                 Float32,             "gr",     0) \
    X( 20, MotorSetPointY,            Float32,             "gsMmr",  0) \
    X( 21, MotorVelY,                 Float32,             "gsMmr",  0) \
    X( 22, MotorPosZ,                 Float32,             "gr",     0) \
    X( 23, MotorSetPointZ,            Float32,             "gsMmr",  0) \
    X( 24, MotorVelZ,                 Float32,             "gsMmr",  0) \
    X( 25, MotorStatus,               Uint32,              "g",      0) \
    X( 26, VacuumCardSetting,         Uint32,              "gs",     0) \
    X( 27, VacuumValveStatus,         Uint32,              "g",      0) \
    X( 28, VacuumValvePos,            Float32,             "gr",     0) \
    X( 29, ValveMotorSetPoint,        Float32,             "gsMmr",  0) \
    X( 30, ValveMotorVel,             Float32,             "gsMmr",  0) \
    X( 31, GradientPos,               Float32,             "r",      0) \
    X( 32, Motor10511SetPoint,        Float32,             "gsMmr",  0) \
    X( 33, Motor10511Vel,             Float32,             "gsMmr",  0) \
    X( 34, SampleCal1A,               Float32,             "gsMmr",  0) \
    X( 35, SampleCal1B,               Float32,             "gsMmr",  0) \
    X( 36, SampleCal2A,               Float32,             "gsMmr",  0) \
    X( 37, SampleCal2B,               Float32,             "gsMmr",  0) \
    X( 38, SampleCal3A,               Float32,             "gsMmr",  0) \
    X( 39, SampleCal3B,               Float32,             "gsMmr",  0) \
    X( 40, SampleCal4A,               Float32,             "gsMmr",  0) \
    X( 41, SampleCal4B,               Float32,             "gsMmr",  0) \
    X( 42, SampleCal5A,               Float32,             "gsMmr",  0) \
    X( 43, SampleCal5B,               Float32,             "gsMmr",  0) \
    X( 44, Heater3Temp,               Float32,             "gr",     0) \
    X( 45, DscCount,                  Float32,             "gr",     0) \
    X( 46, BlueSignal,                Float32,             "g",      0) \
    X( 47, GreenSignal,               Float32,             "g",      0) \
    X( 48, PinkSignal,                Float32,             "g",      0) \
    X( 49, TriggerSignalEnabled,      Boolean,             "g",      0) \
    X( 50, ControllerSetting50,       Uint32,              "gsMm",   0) \
    X( 51, Heater4Temp,               Float32,             "gr",     0) \
    X( 52, CrxLight,                  Boolean,             "gsr",    0) \
    X( 53, CrxCommand319,             Boolean,             "s",      0) \
    X( 54, CrxCommand31A,             Boolean,             "s",      0) \
    X( 55, CrxSampleDewarFill,        Boolean,             "g",      0) \
    X( 56, CrxStatus,                 Uint32,              "g",      0) \
    X( 57, CrxError,                  Uint32,              "g",      0) \
    X( 58, HoldTime,                  Float32,             "gsMmr",  0) \
    X( 59, Heater1RunningWord0,       Uint32,              "g",      0) \
    X( 60, CrxMainDewarFill,          Boolean,             "g",      0) \
    X( 61, CrxCondenserLedLevel,      Uint16,              "gsMm",   0) \
    X( 62, StageMotorSetting,         Uint16,              "gsMm",   0) \
    X( 63, CrxSetting63,              Uint16,              "gsMm",   0) \
    X( 64, TstMotorPos,               Float32,             "gr",     0) \
    X( 65, TstMotorVel,               Float32,             "gsMmr",  0) \
    X( 66, TstMotorDistance,          Float32,             "gsMmr",  0) \
    X( 67, TstForce,                  Float32,             "gMmr",   0) \
    X( 68, TstForceSetPoint,          Float32,             "gsMmr",  0) \
    X( 69, TstForceSetting1,          Float32,             "gsMr",   0) \
    X( 70, TstForceSetting2,          Float32,             "gsMr",   0) \
    X( 71, TstForceSetting3,          Float32,             "gsMr",   0) \
    X( 72, TstLoadCellRange,          Float32,             "gMmr",   0) \
    X( 73, HssMode,                   Uint32SetFloat32Get, "gsM",    0) \
    X( 74, HssGap,                    Float32,             "gsMmr",  0) \
    X( 75, HssGapPos,                 Float32,             "gr",     0) \
    X( 76, HssStrain,                 Float32,             "gsMmr",  0) \
    X( 77, HssRate,                   Float32,             "gsMmr",  0) \
    X( 78, HssFrequency,              Float32,             "gsMmr",  0) \
    X( 79, HssDirection,              Boolean,             "gsmr",   0) \
    X( 80, HssJogRotVel,              Float32,             "gsMmr",  0) \
    X( 81, HssJogGap,                 Float32,             "gsMmr",  0) \
    X( 82, HssGapVel,                 Float32,             "gsMmr",  0) \
    X( 83, HssRotVel,                 Float32,             "gsMmr",  0) \
    X( 84, HssSensorCalDone,          Boolean,             "g",      0) \
    X( 85, HssSensorCalSuccess,       Boolean,             "g",      0) \
    X( 86, HssStatus,                 Uint32,              "g",      0) \
    X( 87, HssForce,                  Float32,             "g",      0) \
    X( 88, HssShearTime,              Float32,             "g",      0) \
    X( 89, HssRotVelLimits,           Float32,             "Mm",     0) \
    X( 90, HssCardLimits90,           Float32,             "Mm",     0) \
    X( 91, HssCardData,               Record,              "g",     72) \
    X( 92, Rs232CardFlag,             Boolean,             "g",      0) \
    X( 93, VacuumCardData1,           Record,              "g",     12) \
    X( 94, VacuumCardFlag1,           Boolean,             "g",      0) \
    X( 95, VacuumCardData2,           Record,              "g",     12) \
    X( 96, VacuumCardFlag2,           Boolean,             "g",      0) \
    X( 97, VtoCardFlag,               Boolean,             "g",      0) \
    X( 98, CrxDewarTopTemp,           Float32,             "g",      0) \
    X( 99, Reserved99,                None,                "",       0) \
    X(100, DscPower,                  Float32,             "g",      0) \
    X(101, ControllerWord1,           Uint32,              "gs",     0) \
    X(102, ControllerWord2,           Uint32,              "gs",     0) \
    X(103, ControllerWord3,           Uint32,              "gs",     0) \
    X(104, ControllerWord4,           Uint32,              "gs",     0) \
    X(105, ControllerWord5,           Uint32,              "gs",     0) \
    X(106, ControllerWord6,           Uint32,              "gs",     0) \
    X(107, ControllerWord7,           Uint32,              "gs",     0) \
    X(108, ControllerWord8,           Uint32,              "gs",     0) \
    X(109, ControllerWord9,           Uint32,              "gs",     0) \
    X(110, ControllerWord10,          Uint32,              "gs",     0) \
    X(111, ControllerWord11,          Uint32,              "gs",     0) \
    X(112, ControllerWord12,          Uint32,              "gs",     0) \
    X(113, ControllerWord13,          Uint32,              "gs",     0) \
    X(114, ControllerWord14,          Uint32,              "gs",     0) \
    X(115, ControllerWord15,          Uint32,              "gs",     0) \
    X(116, ControllerWord16,          Uint32,              "gs",     0) \
    X(117, ControllerWord17,          Uint32,              "gs",     0) \
    X(118, DscCardFlag,               Boolean,             "g",      0) \
    X(119, TstSetting119,             Float32,             "gs",     0) \
    X(120, TstTableDirection,         Boolean,             "gs",     0) \
    X(121, TstSampleSize,             FloatPair,           "gs",     0) \
    X(122, TstCardSwitch1,            Boolean,             "gs",     0) \
    X(123, TstCardSwitch2,            Boolean,             "gs",     0) \
    X(124, TstCardSwitch3,            Boolean,             "gs",     0) \
    X(125, TstCommand951,             Uint32,              "s",      0) \
    X(126, TstCardFlag126,            Boolean,             "g",      0) \
    X(127, TstCardSwitch4,            Boolean,             "gs",     0) \
    X(128, TstMotorStatus,            Uint32,              "g",      0) \
    X(129, TstJawPosition,            Float32,             "g",      0) \
    X(130, TstStrain,                 Float32,             "g",      0) \
    X(131, TstStress,                 Float32,             "g",      0) \
    X(132, TstMode,                   TSTMode,             "gs",     0) \
    X(133, HumidityData,              Record,              "g",     52) \
    X(134, Pressure,                  Float32,             "g",      0) \
    X(135, MotorDoneX,                Boolean,             "g",      0) \
    X(136, MotorDoneY,                Boolean,             "g",      0) \
    X(137, MotorDoneZ,                Boolean,             "g",      0) \
    X(138, ValveMotorDone,            Boolean,             "g",      0) \
    X(139, Motor10522Done,            Boolean,             "g",      0) \
    X(140, TstMotorDone,              Boolean,             "g",      0) \
    X(141, Motor10511Done,            Boolean,             "g",      0) \
    X(142, MotorInfoX,                Record,              "g",     52) \
    X(143, MotorInfoY,                Record,              "g",     52) \
    X(144, MotorInfoZ,                Record,              "g",     52) \
    X(145, ValveMotorInfo,            Record,              "g",     52) \
    X(146, Motor10522Info,            Record,              "g",     52) \
    X(147, TstMotorInfo,              Record,              "g",     52) \
    X(148, Motor10511Info,            Record,              "g",     52) \
    X(149, TtcFlag1,                  Boolean,             "g",      0) \
    X(150, TtcFlag2,                  Boolean,             "g",      0) \
    X(151, TtcFlag3,                  Boolean,             "g",      0) \
    X(152, TtcFlag4,                  Boolean,             "g",      0) \
    X(153, DtcFlag1,                  Boolean,             "g",      0) \
    X(154, DtcFlag2,                  Boolean,             "g",      0) \
    X(155, MotorActualX,              Float32,             "gs",     0) \
    X(156, MotorActualY,              Float32,             "gs",     0) \
    X(157, MotorActualZ,              Float32,             "gs",     0) \
    X(158, TstMotorActual,            Float32,             "gs",     0) \
    X(159, Motor10511Actual,          Float32,             "gs",     0) \
    X(160, ValveMotorActual,          Float32,             "gs",     0) \
    X(161, Motor10522Actual,          Float32,             "gs",     0) \
    X(162, HumiditySetDryTime,        Uint32,              "gs",     0) \
    X(163, HumiditySetSwapTime,       Uint32,              "gs",     0) \
    X(164, HumidityTubeSetPoint,      Float32,             "gs",     0) \
    X(165, HumidityWaterSetPoint,     Float32,             "gs",     0) \
    X(166, HumidityDryTime,           Uint32,              "g",      0) \
    X(167, HumiditySwapTime,          Uint32,              "g",      0) \
    X(168, HumidityWaterTemp,         Float32,             "g",      0) \
    X(169, VtoSetting,                Uint32,              "gs",     0) \
    X(170, TriggerSignalWidth,        Uint32,              "g",      0) \
    X(171, CommsType,                 Uint32,              "g",      0) \
    X(172, VacuumGauge20101,          Boolean,             "g",      0) \
    X(173, VacuumGauge20106,          Boolean,             "g",      0) \
    X(174, LnpModelA,                 Boolean,             "g",      0) \
    X(175, LnpModelB,                 Boolean,             "g",      0) \
    X(176, LnpModelC,                 Boolean,             "g",      0) \
    X(177, LnpModelD,                 Boolean,             "g",      0) \
    X(178, StageId2910Or2911,         Boolean,             "g",      0) \
    X(179, StageId2910,               Boolean,             "g",      0) \
    X(180, StageId2911,               Boolean,             "g",      0) \
    X(181, StageId2367,               Boolean,             "g",      0) \
    X(182, StageId2901,               Boolean,             "g",      0) \
    X(183, StageId2902,               Boolean,             "g",      0) \
    X(184, StageId2909,               Boolean,             "g",      0) \
    X(185, VtoCommand30F,             None,                "s",      0) \
    X(186, VtoCommand310,             None,                "s",      0) \
    X(187, MotorCommandX,             Float32,             "s",      0) \
    X(188, MotorCommandY,             Float32,             "s",      0) \
    X(189, CrxArrayA,                 Float32,             "gi",     0) \
    X(190, CrxArrayB,                 Float32,             "gi",     0) \
    X(191, CrxCommand332,             Boolean,             "s",      0) \
    X(192, CrxCommand331,             Uint32,              "s",      0) \
    X(193, CrxCommand330,             Uint16,              "s",      0) \
    X(194, HumidityParam967,          Float32,             "s",      0) \
    X(195, FdvsParam997,              Float32,             "s",      0) \
    X(196, FdvsValue196,              Float32,             "g",      0) \
    X(197, ImagingCommand652,         Uint32,              "s",      0) \
    X(198, StageCommand33COn,         None,                "s",      0) \
    X(199, StageCommand33COff,        None,                "s",      0) \
    X(200, StageCommand33A,           Boolean,             "s",      0) \
    X(201, StageCommand33B,           Boolean,             "s",      0) \
    X(202, Motor10522SetPoint,        Float32,             "Mm",     0) \
    X(203, Motor10522Vel,             Float32,             "Mm",     0) \
    X(204, HssJogGapVel,              Float32,             "gs",     0) \
    X(205, TstCardValue205,           Float32,             "gs",     0) \
    X(206, TstCardCommandOn,          None,                "s",      0) \
    X(207, TstCardCommandOff,         None,                "s",      0) \
    X(208, TstCardFlag208,            Boolean,             "g",      0) \
    X(209, TstMaxExtent,              Float32,             "gs",     0) \
    X(210, TstMinExtent,              Float32,             "gs",     0) \
    X(211, TstRawMotorPos,            Float32,             "g",      0) \
    X(212, TstJawControlEnable,       None,                "s",      0) \
    X(213, TstJawControlDisable,      None,                "s",      0) \
    X(214, TstJawControlEnabled,      Boolean,             "g",      0) \
    X(215, TstCycleCount,             Uint32,              "gs",     0) \
    X(216, TstCyclesRemaining,        Uint32,              "g",      0) \
    X(217, TstCardValue217,           Float32,             "gs",     0) \
    X(218, PlungerIncubatorTemp,      Float32,             "gs",     0) \
    X(219, PlungerEthaneBathTemp,     Float32,             "gs",     0) \
    X(220, PlungerValue220,           Float32,             "g",      0) \
    X(221, PlungerValue221,           Float32,             "g",      0) \
    X(222, PlungerValue222,           Float32,             "g",      0) \
    X(223, PlungerValue223,           Float32,             "g",      0) \
    X(224, PlungerValue224,           Float32,             "g",      0) \
    X(225, PlungerValue225,           Float32,             "g",      0) \
    X(226, PlungerValue226,           Float32,             "g",      0) \
    X(227, Reserved227,               None,                "",       0) \
    X(228, Reserved228,               None,                "",       0) \
    X(229, PlungerCommand652A,        Float32,             "gs",     0) \
    X(230, PlungerCommand652B,        Float32,             "gs",     0) \
    X(231, PlungerFlag231,            Boolean,             "g",      0) \
    X(232, PlungerValue232,           Float32,             "g",      0) \
    X(233, PlungerValue233,           Float32,             "g",      0) \
    X(234, PlungerGlowParam914,       Float32,             "gs",     0) \
    X(235, PlungerGlowParam1002,      Float32,             "gs",     0) \
    X(236, PlungerGlowParam1003,      Float32,             "gs",     0) \
    X(237, PlungerGlowParam1004,      Float32,             "gs",     0) \
    X(238, PlungerIncubatorParam990A, Float32,             "gs",     0) \
    X(239, PlungerIncubatorParam990B, Float32,             "gs",     0) \
    X(240, PlungerIncubatorParam1001, Float32,             "gs",     0) \
    X(241, PlungerSuctionParam1000,   Float32,             "gs",     0) \
    X(242, PlungerScriptRunning,      Boolean,             "g",      0) \
    X(243, PlungerValue243,           Uint32,              "g",      0) \
    X(244, PlungerValue244,           Uint32,              "g",      0) \
    X(245, PlungerValue245,           Float32,             "g",      0) \
    X(246, PlungerValue246,           Uint32,              "g",      0) \
    X(247, PlungerValue247,           Uint32,              "g",      0) \
    X(248, PlungerAutoFillParam1009,  Float32,             "gs",     0) \
    X(249, PlungerAutoFillParam1010,  Float32,             "gs",     0) \
    X(250, PlungerAutoFillParam1011,  Float32,             "gs",     0) \
    X(251, PlungerAutoFillParam1012,  Float32,             "gs",     0) \
    X(252, WaterCoolingData,          Record,              "g",     32)
/* clang-format on */

/** Number of stage values (0 to QUORIX_STAGE_VALUE_COUNT - 1). */
#define QUORIX_STAGE_VALUE_COUNT 253

/* Each X entry becomes one enumerator by pasting its Name onto the prefix and giving it the
   entry's own number; the Member, "ops" and recordBytes fields are ignored here. For example, X(
   12, Vacuum, Float32, "gri", 0) expands to eStageValueTypeVacuum = (12), so each enumerator's
   value is the written number, not the entry's place in the list. The language accepts two
   enumerators with the same value, so a repeated number in the list would not be rejected here.
   Every expansion ends with a comma, and a trailing comma after the last enumerator is valid in
   C99 and C++11. */
#define QUORIX_DETAIL_STAGE_VALUE_ENUMERATOR(number, name, member, ops, bytes)                     \
    eStageValueType##name = (number),

/** The values an application reads and writes; a value travels in a
    Variant's vUint32 when it is a message parameter. */
typedef enum StageValueType QUORIX_ENUM_U32
{
    /* Expanding the list here yields one enumerator per entry, 253 in all (0 to 252). The Reserved
       entries with an empty "ops" string get enumerators too (eStageValueTypeReserved6 = 6), so
       the numbering has no gaps. QUORIX_STAGE_VALUE_COUNT is a separate literal and is not counted
       from this list, so adding an entry also means raising that count. The helper macro is
       #undef'd just below, so only this enum uses it. */
    QUORIX_STAGE_VALUES(QUORIX_DETAIL_STAGE_VALUE_ENUMERATOR)
} StageValueType;

#undef QUORIX_DETAIL_STAGE_VALUE_ENUMERATOR

/* NOLINTEND(modernize-use-using) */

#endif /* QUORIX_QUORIXVALUES_H */
