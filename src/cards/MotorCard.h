// MotorCard: one motor axis of a stage (X, Y, Z, the vacuum valve, the
// tensile jaw motor, or one of two further single-axis drives).  The card
// type code decides the axis, and the axis decides which values the card
// answers and which parameter IDs its writes, start() and stop() send
// (tables in MotorCard.cpp).
//
// The card keeps two settings of its own: the first (on the positioning axes
// the target position; on the tensile axis the jaw motor velocity, value 65)
// and the second (the velocity; on the tensile axis the step or cycle
// distance, value 66).  A new setting is sent at once only while the axis
// moves (its motorStopped flag of program 1 is clear) and is otherwise kept
// for start(); the valve's settings always go out at once.
//
// "No target yet" is a flag of its own, not a target of 0.0: 0.0 is a
// position an application may ask for.  The first read of an unset target
// answers the actual position (once the data block has arrived) and keeps it
// as the target; a start() with no target sends the actual position, so the
// axis stays where it is, and sends nothing while even that is unknown.
//
// Positions and velocities that are not finite are refused (false, nothing
// stored or sent), also where a write is otherwise always accepted.  Setting
// the actual position (values 155 to 161) makes it the target only on axes
// whose first setting is a position: on the tensile axis it would become the
// jaw speed.  On the tensile axis a move whose extent test cannot be made (a
// NaN position or extent) counts as blocked.
//
// The position, move status and information record answer the last data
// block received; each read asks for a new one, so an application that
// follows a move sees it progress.
//
// Thread safety: setValue, start and stop run on callers' threads (the jaw
// control thread among them), parseReply on the receive thread.  The blocks
// live in the card's ValueTable under its lock; the two settings and the
// target flag under the card's settings lock, which is also held while the
// commands that carry them are queued, so commands leave in the order of the
// stores.  Nothing that calls into the controller other than sendCommand
// runs with that lock held.
#pragma once

#include "cards/CardBase.h"
#include "controller/IMotorCard.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace QuorixSDK {

class ITensileStage;

/// The axes a motor card can be.
enum class MotorAxis : std::uint8_t
{
    eX,
    eY,
    eZ,
    eValve,
    eTensile,
    e10511,
    e10522,
};

/// Which motorStopped flag of program 1 tells whether an axis stands.
enum class MotorMotionFlag : std::uint8_t
{
    eNone, ///< no flag: the axis's settings always go out at once
    eX,
    eY,
    eZ,
};

/// What start() does for an axis.
enum class MotorStart : std::uint8_t
{
    eNothing,
    ePair,    ///< (first setting, second setting)
    eTensile, ///< by the tensile stage's mode
};

/// One axis: its card codes, the values it answers and the parameter IDs it
/// sends.  A 0 parameter ID: the axis has none; a value of kNoMotorValue:
/// the axis answers none.
struct MotorAxisRow // NOLINT(clang-analyzer-optin.performance.Padding): a table, kept readable
{
    MotorAxis axis;
    std::uint16_t codes[2]; ///< the older and the newer card generation
    OptionBoardType board;
    MotorMotionFlag flag;
    MotorStart start;
    std::uint16_t firstId;  ///< first setting (target / jaw velocity)
    std::uint16_t secondId; ///< second setting (velocity / distance)
    std::uint16_t stopId;   ///< stop() sends it with the first setting; 0: no stop
    StageValueType done;    ///< vBoolean: the move has finished
    StageValueType info;    ///< the 52-byte motor information record
    StageValueType actual;  ///< the actual position (read and set)
    StageValueType command; ///< a write zeroes the velocity and sends commandId
    std::uint16_t commandId;
    /// The first setting is a position: setting the actual position also
    /// makes it the target (not so on the tensile axis, whose first setting
    /// is the jaw velocity).
    bool firstIsPosition;
};

/// A value number no axis answers, for the empty cells of MotorAxisRow.
inline constexpr auto kNoMotorValue = static_cast<StageValueType>(0xFFFFFFFFU);

/// The axis row of a motor card code; null for any other code.
const MotorAxisRow* findMotorAxis(std::uint16_t typeCode) noexcept;

struct MotorSettingRow;
enum MotorBound : std::uint8_t;

/// Bytes of the motor information record (values 142 to 148).
inline constexpr std::uint32_t kMotorInfoRecordBytes = 52;

class MotorCard : public CardBase, public IMotorCard
{
public:
    MotorCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
              IController* controller);

    // --- ICard ----------------------------------------------------------------------
    bool getMaxValue(StageValueType type, Variant& out) override;
    /// The second settings' minima (18, 21, 24, 33, 66, 203) are answered by
    /// every motor card, whatever its axis; everything else only by the card
    /// of the value's axis.
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Values 142 to 148 write the 52-byte record into in.vPtr (false for a
    /// null pointer) and leave `out` zero.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    bool setValue(StageValueType type, Variant value) override;
    /// As CardBase, and notes that the actual position is known once the
    /// card's data block has arrived.
    void parseReply(const Command* reply) override;

    // --- IMotorCard ----------------------------------------------------------------
    /// Positioning axes: the pair (first setting, second setting).  Tensile
    /// axis: by the tensile stage's mode (force, cycle, step, velocity).  The
    /// valve and the 10522 axis: nothing.  Nothing without a controller.
    void start() override;
    /// Positioning and tensile axes: forgets the target and sends (first
    /// setting = 0, stop = 0); the tensile axis then re-arms the stage's cycle
    /// sequence.  The valve and the 10522 axis: nothing.
    void stop() override;

    /// The axis row of this card.  The factory makes motor cards only for
    /// motor codes; any other code is treated as the X axis.
    const MotorAxisRow& axis() const { return axis_; }

private:
    float dataFloat(std::size_t offset);
    /// Asks the box for the card's data block again (position, move status),
    /// unless such a request already waits.
    void requestData();
    /// The value of one limit of a setting.
    float bound(MotorBound which);
    /// True while the axis moves: its settings go out as they are written.
    bool axisMoves();
    bool writeSetting(const MotorSettingRow& setting, float value);
    bool writeActualPosition(float value);
    bool readInfoRecord(void* buffer);
    void sendParameters(std::initializer_list<std::pair<std::uint16_t, float>> parameters);
    void startTensile(ITensileStage& stage);

    const MotorAxisRow& axis_;

    mutable std::mutex settingsMutex_;
    float target_ = 0.0F;                    ///< first setting; under settingsMutex_
    float velocity_ = 0.0F;                  ///< second setting; under settingsMutex_
    bool targetSet_ = false;                 ///< target_ holds a target; under settingsMutex_
    std::atomic<bool> positionKnown_{false}; ///< the data block has arrived
};

} // namespace QuorixSDK
