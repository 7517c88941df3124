// CorrelativeMicroscopyStage: the cryo stage for correlative microscopy
// (group 11).
//
// Its readings arrive in the status reply 0x0300 (88 bytes); the stage keeps
// them with three settings of its own in one 96-byte value block:
//
//   offset  reading                              value        data-log column
//      0    bridge temperature                   0            "Bridge Temp"
//      4    chamber temperature                  5            "Chamber Temp"
//      8    dewar temperature                    44           "Dewar Temp"
//     12    base temperature                     51           "Base Temp"
//  16..24   X, Y, Z position                     16, 19, 22   "X/Y/Z Position"
//     32    program 1 ControllerStatus (8 bytes)
//     40    status word (u32): low byte the      56           "Status", and bits
//           state as one bit; bit 8 light,       52, 55, 60   8-10 as "Light",
//           9 sample dewar, 10 main dewar fill                "SampleDewarFill",
//                                                             "Main Dewar Fill"
//     44    error word (u32)                     57           "Error"
//     48    dewar top temperature                98           "Dewar Top Temp"
//     88    condenser LED level (float)          61 (u16)     "Condenser LED Level"
//     92    setting 63 (u16, initially 1)        63
//     94    setting 62 (u16, initially 0)        62
//
// The box reports its state as a number 0 to 7 in the status word's low
// byte; the stage keeps it as the single bit 1 << n (a larger number as no
// bit), so that a reader tests the state with a mask.  The error word maps to
// the controller error codes 21 to 30 (Controller::getControllerError).
//
// Thread safety: as Stage.  The block is read and written under the table's
// lock; the program record goes to the controller after it is released.
#pragma once

#include "controller/ValueTable.h"
#include "stages/Stage.h"

#include <cstdint>

namespace QuorixSDK {

/// Payload bytes of a status reply the stage keeps.
inline constexpr std::size_t kCorrelativeStatusBytes = 88;
/// The value block: the status bytes and the three settings.
inline constexpr std::size_t kCorrelativeBlockSize = 96;

class CorrelativeMicroscopyStage : public Stage
{
public:
    CorrelativeMicroscopyStage(StageGroup group, IController* controller);

    /// The table's readings; 52, 55, 60 the status bits as bools; 61 the LED
    /// level truncated to u16; 62, 63 u16; 189, 190 four constants by index
    /// (`in.vUint32`; above 3: 0 and false).  Thread-safe: yes.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// 61: 100, 62: 1 (u16); 63: 1.0 (float).  Thread-safe: yes.
    bool getMaxValue(StageValueType type, Variant& out) override;
    /// 61, 62: 0 (u16); 63: 0.0 (float).  Thread-safe: yes.
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Switches 52-54 (0x0318-0x031A), the LED level 61 (0x031B), settings
    /// 62 (0x032A) and 63 (0x032B), commands 191-193 (0x0332, 0x0331,
    /// 0x0330); others to Stage.  Thread-safe: yes.
    bool setValue(StageValueType type, Variant value) override;
    /// The four temperatures back to 25.0.  Thread-safe: yes.
    void reset() override;
    void configureDataHeader() override;
    /// 0x0300: the payload (at most 88 bytes) replaces the start of the
    /// block; the state number becomes its bit and program 1's status goes
    /// to the controller, each only when the reply carried it.
    /// Thread-safe: the receive thread.
    void parseReply(const Command* reply) override;

    /// The error word (value 57).  Thread-safe: yes.
    std::uint32_t getLastError() const;

private:
    bool setLedLevel(Variant value);
    bool setSetting(std::uint16_t offset, std::uint16_t command, Variant value, float minimum,
                    float maximum);

    ValueTable table_;
};

} // namespace QuorixSDK
