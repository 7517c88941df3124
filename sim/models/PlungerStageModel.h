// PlungerStageModel: the stage side of a cryo plunger unit (stage group 18).
//
// What the unit does, as its host sees it:
//  - two axes that move toward their targets at their velocities (units per
//    second): parameters 0x038C (axis 1 velocity) with 0x0389 (target), and
//    0x038D with 0x038A for axis 2; each axis's status word has bit 2 set
//    while it is at rest;
//  - the incubator and the ethane bath: a program selected by 0x03D1 (0 the
//    incubator, 1 the bath) is given its ramp rate 0x0382 (degrees per
//    minute) and set point 0x0383 and started by 0x0380; its temperature
//    follows the set point at that rate until the stop 0x0303 (param1 0 the
//    incubator, 1 the bath), then drifts back to ambient;
//  - the ethane level (reading 220, per cent) falls while the bath runs and
//    is refilled by the auto-fill (0x03F0 1 starts, 0 stops; its running
//    byte at 57) from below kFillLow up to kFillHigh;
//  - the glow discharge: 0x03EE 1 starts it with the glow settings of the
//    same block (0x03EB pump-down in ms, then 0x03EC seconds of discharge);
//    bit 17 of the glow status word clears while it runs and sets again when
//    it is over; 0x03EE 0 ends it at once.  The settings as received are
//    reported at 160 (0x03EC), 164 (0x03EB), 168 (0x03EA) and 172 (0x0392);
//  - the status word (offset 60): bit 0 suction on (0x03E8 above 0 with the
//    valve 0x03E9 at 0), bit 1 liquid nitrogen on (0x03EF), bit 2 the status
//    output 0x03D0;
//  - counters of requests received (40) and replies sent (44), as floats;
//    the incubator's and the bath's program records at 188 and 228.
//
// SimPlungerOptions (SimConfig::plunger) make it withhold what scripts wait
// for: an axis that never moves, a glow that never starts, a status output
// the unit never reports, and the stop 0x0303 left unanswered.  Replies the
// unit leaves out altogether are the fault plan's (silence by code).
//
// Thread safety: none; the owner serialises.
#pragma once

#include "SimModel.h"

#include <array>
#include <cstdint>

namespace QuorixSDK::sim {

class PlungerStageModel : public SimModel
{
public:
    static constexpr size_t kStatusBytes = 268;
    static constexpr float kFillLow = 60.0f;  ///< per cent: the auto-fill starts
    static constexpr float kFillHigh = 95.0f; ///< per cent: the auto-fill stops
    static constexpr float kBoilOff = 0.5f;   ///< per cent per second while the bath runs
    static constexpr float kFillRate = 5.0f;  ///< per cent per second while filling

    explicit PlungerStageModel(ModelHost& host);

    /// 0x0300 (status) and 0x0303 (stop).
    std::optional<std::vector<Command>> handle(const Command& request) override;
    void onParameters(std::span<const SimParameter> block) override;
    void advance(double seconds) override;

    std::vector<uint8_t> statusPayload() const;
    float axisPosition(size_t axis) const { return axes_[axis % 2].position; }
    bool glowRunning() const { return glowLeft_ > 0.0; }
    float ethaneLevel() const { return ethaneLevel_; }

private:
    struct Axis
    {
        float position = 0.0f;
        float target = 0.0f;
        float velocity = 0.0f;
        bool moving = false;
    };
    struct Program
    {
        float temperature;
        float setPoint;
        float rate = 15.0f; ///< degrees per minute
        bool running = false;
    };

    bool glowStuck() const;
    bool axisStalled(size_t axis) const;

    ModelHost& host_;
    std::array<Axis, 2> axes_{};
    std::array<Program, 2> programs_;
    uint32_t selected_ = 0;
    float ethaneLevel_ = 80.0f;
    bool autoFill_ = false;
    bool filling_ = false;
    float suction_ = 0.0f;
    float suctionValve_ = 1.0f;
    bool nitrogen_ = false;
    bool statusOutput_ = false;
    double glowLeft_ = 0.0;               ///< seconds of pump-down and discharge left
    std::array<float, 4> glowReported_{}; ///< 1004, 1003, 1002, 914
    float requests_ = 0.0f;
    float replies_ = 0.0f;
};

} // namespace QuorixSDK::sim
