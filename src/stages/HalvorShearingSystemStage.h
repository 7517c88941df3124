// HalvorShearingSystemStage: the stage of the shear cell (group 8).
//
// Two plates whose gap and rotation the shear cell card drives; the stage
// itself only reports.  Its readings arrive in the status reply 0x0300 and
// are kept as a 204-byte value block (a ValueTable):
//
//   offset  reading                          value   data-log column
//      0    top plate temperature            0       "Top Temp"
//      4    base plate temperature           5       "Base Temp"
//     12    gap position                     75      "GapPos"
//  16..24   blue, green, pink signals        46-48   the three signals
//     28    a reading no value answers (reset() puts 25.0 there)
//     32    shear time                       88      "Share Time"
//     36    force                            87      "Force"
//     48    status word (u32)                86      "Status"
//     92    program 1 record (Running)
//    132    program 2 record
//    172    water-cooling record (32 bytes)  252, 10 the four WCP columns
//
// Five bits of the status word are not trusted from the reply: they are
// rewritten from the motor and limit flags of program 1's ControllerStatus in
// the same reply, which is what the controller keeps up to date while the
// card moves the plates (bit 0 rotation stopped, 3 gap stopped, 4 lid on,
// 5 reference limit, 6 zero limit).
//
// Thread safety: as Stage.  The block is read and written under the table's
// lock; the program records go to the controller after it is released.
#pragma once

#include "controller/IShearStage.h"
#include "controller/ValueTable.h"
#include "stages/Stage.h"

#include <cstdint>

namespace QuorixSDK {

/// Bytes of the shear stage's value block (and the most a reply fills).
inline constexpr std::size_t kShearStageBlockSize = 204;

class HalvorShearingSystemStage : public Stage, public IShearStage
{
public:
    /// Starts with the top plate at 25.0 until the first status reply.
    HalvorShearingSystemStage(StageGroup group, IController* controller);

    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Plate temperatures: 2 places / 0.01; gap position: 0 whatever the
    /// mode.  Thread-safe: yes.
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Plate temperatures and the reading at 28 back to 25.0.  Thread-safe: yes.
    void reset() override;
    void configureDataHeader() override;
    /// 0x0300: the payload (at most 204 bytes) replaces the start of the
    /// block, the five status bits are rewritten and the program records go
    /// to the controller.  Every reply then pushes the row while recording.
    /// Thread-safe: the receive thread.
    void parseReply(const Command* reply) override;

private:
    ValueTable table_;
};

} // namespace QuorixSDK
