// The motor message (20): starts or stops one motor of the stage, driven by
// the option card that carries it.
//
// Which card a motor number means depends on the stage: its configuration
// bits (StageConfig) and the motor number select one rule of a table, tried
// in order; the first rule whose condition holds decides, and when its card
// is missing the message fails without trying the rules after it.
//
//   condition                            motor  card searched (slot codes)
//   tensileStage                         5      tensile jaw motor (10509, 10538)
//   supportsVacuum                       3      vacuum valve motor (10510, 10539)
//   hss300Stage                          6      shear cell card (10513, 10533)
//   any of motorX, motorY, motorZ        0      X motor (10500, 10535)
//                                        1      Y motor (10501, 10536)
//                                        2      Z motor (10502, 10537)
//   anything else                               none: the message fails
//
// The axis rows look only at whether the stage has motors at all, not at the
// axis's own bit: motor 1 on a stage that reports only motorX still drives a
// fitted Y card.
//
// A slot search takes the first slot 1 to 4 reporting one of the codes; that
// slot's object must be of the card's family, or the message fails.
//
// Thread safety: any application thread; the functions keep no state, the
// cards and the stage lock what they touch.
#pragma once

#include <cstdint>

namespace QuorixSDK {

class IController;
class IStage;

/// Starts (or stops) motor `motor` of `stage`, a stage of `controller`, by
/// the rules above.  True when a card was driven; the cards' commands are
/// only queued, and their own answers are not passed on.
bool startMotors(IController& controller, IStage& stage, bool start, std::uint32_t motor);

/// The handler of message 20: the common guard of the handlers (library
/// initialised, a controller under `handle`, its stage), then startMotors.
/// False when the guard fails.
bool quorixStartMotors(std::uint64_t handle, bool start, std::uint32_t motor);

} // namespace QuorixSDK
