// quorix-sim's command line: what it runs with, and what it refuses (the
// program exits with 2 and the reason on a refusal).

#include "SimOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace QuorixSDK::sim::test {
namespace {

SimOptionsResult parse(std::vector<std::string> args, SimOptions& options)
{
    // A static char array gives argv[0] a writable buffer that outlives the call, which a string
    // literal could not.
    static char program[] = "quorix-sim";
    std::vector<char*> argv{program};
    // args is taken by value and walked by non-const reference so data() yields char* pointers
    // into strings that stay alive until parseSimOptions returns.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // argc is counted before the null sentinel is appended, so argv[argc] is nullptr, as in a real
    // main.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    return parseSimOptions(argc, argv.data(), options);
}

// One command line that must be refused, paired with the text its error has to contain.
struct RefusedCase
{
    std::vector<std::string> args;
    const char* reason; ///< part of the error
};

// "--time-scale" and "-t" report their errors under the --sim-speed name, and "--sim-speed 2 -t 3"
// counts as a repeat, so all three name one option; "1e300" parses as a number but is over the
// 100000 limit.
const RefusedCase kRefused[] = {
    {{"--sim-speed", "inf"}, "bad value for --sim-speed: 'inf'"},
    {{"--time-scale", "inf"}, "bad value for --sim-speed: 'inf'"},
    {{"-t", "nan"}, "bad value for --sim-speed: 'nan'"},
    {{"--sim-speed", "1e300"}, "at most 100000"},
    {{"-t", "100001"}, "at most 100000"},
    {{"--sim-speed", "0"}, "bad value for --sim-speed"},
    {{"--sim-speed", "-2"}, "bad value for --sim-speed: '-2'"},
    {{"-t", "-2"}, "bad value for --sim-speed: '-2'"},
    {{"-t", "2x"}, "bad value for --sim-speed"},
    {{"-t", ""}, "bad value for --sim-speed"},
    {{"--sim-speed", "2", "-t", "3"}, "--sim-speed is given more than once"},
    {{"--sim-sped", "2"}, "unknown option '--sim-sped'; did you mean '--sim-speed'?"},
    {{"--kind"}, "--kind needs a value"},
    {{"-k", "standard", "-k", "crx170"}, "--kind is given more than once"},
    {{"--kind", "imaging"}, "reached over USB only"},
    {{"-k", "toaster"}, "unknown kind"},
    {{"-g", "70000"}, "bad stage group"},
    {{"-c", "1,2,3,4,5"}, "bad card list"},
    {{"-b", "hg,fridge"}, "bad bus device list"},
    {{"--card", "5=10506"}, "bad card placement '5=10506'"},
    {{"--card", "10506"}, "bad card placement"},
    {{"--card", "1=toaster"}, "bad card 'toaster'"},
    {{"--card", "1=70000"}, "bad card '70000'"},
    {{"--card"}, "--card needs a value"},
    {{"--mute-card", "0"}, "bad slot '0' to mute"},
    {{"--stall-motor", "5"}, "bad slot '5' to stall (1 to 4)"},
    {{"stray"}, "unexpected argument 'stray'; see 'quorix-sim --help'"},
    {{"--profile", "toaster"}, "unknown profile 'toaster' (vacuum-stage"},
    {{"--profile"}, "--profile needs a value"},
    {{"-k", "crx170", "--profile", "vacuum-stage"}, "profile is a standard controller"},
    {{"--load-cell", "20205"}, "bad load cell '20205' (20200 (20 N), 20201 (200 N)"},
    {{"--load-cell", "200N"}, "bad load cell '200N'"},
    {{"--load-cell", "-20200"}, "bad load cell"},
    {{"--firmware", ""}, "bad firmware text ''"},
    {{"--firmware", "V1.35-with-a-very-long-suffix"}, "1 to 19 characters"},
    {{"--kind", "plunger", "--controller-error"}, "the plunger unit reports no controller error"},
    {{"--profile", "plunger-stage", "--controller-error"}, "no controller error"},
};

// Each case must come back Refused and leave an error holding its reason; find() makes the reason
// a substring match, not a whole-message match.
TEST(SimOptions, RefusedCommandLinesSayWhy)
{
    for (const RefusedCase& c : kRefused) {
        // front() needs at least one argument, which every case in kRefused has; a one-argument
        // case gets a trailing space in its trace label.
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // A fresh SimOptions per case keeps one case's error text from satisfying the next case's
        // check.
        SimOptions options;
        EXPECT_EQ(parse(c.args, options), SimOptionsResult::Refused);
        EXPECT_NE(options.error.find(c.reason), std::string::npos) << options.error;
    }
}

TEST(SimOptions, AcceptedCommandLinesSetUpTheBox)
{
    SimOptions options;
    // One command line covers most options at once; "-c 10506,0" fills the first slot, and the
    // test expects "-n" to turn off requireHandshake.
    ASSERT_EQ(parse({"-k", "crx170", "-t", "1e5", "-s", "SIM-9", "-c", "10506,0", "-b", "lnp", "-n",
                     "-v", "-l", "/tmp/x", "--exit-with-stdin", "--controller-error"},
                    options),
              SimOptionsResult::Run)
        << options.error;
    EXPECT_EQ(options.kind, SimKind::Crx170);
    EXPECT_EQ(options.timeScale, 1e5);
    EXPECT_EQ(options.config.identity.serial, "SIM-9");
    EXPECT_EQ(options.config.cardSlots[0], 10506);
    EXPECT_EQ(options.config.busDevices.count(SimBusDevice::LiquidNitrogenPump), 1u);
    EXPECT_FALSE(options.serial.requireHandshake);
    EXPECT_TRUE(options.verbose);
    EXPECT_EQ(options.serial.linkPath, "/tmp/x");
    EXPECT_TRUE(options.exitWithStdin);
    EXPECT_TRUE(options.config.controllerError);

    // --card places one card after --cards; kinds by name; muted slots.
    SimOptions cards;
    // Worked example: -c fills slots 1 to 4 with 10500..10503, then --card 1=10506 replaces slot
    // 1, 3=DTC resolves by name to 10505, and 4=0 empties slot 4; --mute-card 2 sets index 1,
    // since slots are numbered from 1.
    ASSERT_EQ(parse({"-c", "10500,10501,10502,10503", "--card", "1=10506", "--card", "3=DTC",
                     "--card", "4=0", "--mute-card", "2"},
                    cards),
              SimOptionsResult::Run)
        << cards.error;
    EXPECT_EQ(cards.config.cardSlots, (std::array<uint16_t, 4>{10506, 10501, 10505, 0}));
    EXPECT_EQ(cards.config.mutedCardSlots, (std::array<bool, 4>{false, true, false, false}));
    // No --stall-motor was given, so every slot stays unstalled.
    EXPECT_EQ(cards.config.stalledMotorSlots, (std::array<bool, 4>{}));
    SimOptions stalled;
    // Stalls given in either order accumulate: slots 2 and 1 set indices 1 and 0.
    ASSERT_EQ(
        parse({"--profile", "vacuum-stage", "--stall-motor", "2", "--stall-motor", "1"}, stalled),
        SimOptionsResult::Run)
        << stalled.error;
    EXPECT_EQ(stalled.config.stalledMotorSlots, (std::array<bool, 4>{true, true, false, false}));

    SimOptions defaults;
    // An empty command line still runs, with the defaults checked below.
    ASSERT_EQ(parse({}, defaults), SimOptionsResult::Run);
    EXPECT_EQ(defaults.kind, SimKind::Standard);
    EXPECT_EQ(defaults.timeScale, 1.0);
    EXPECT_FALSE(defaults.verbose);
    EXPECT_FALSE(defaults.exitWithStdin);
    EXPECT_FALSE(defaults.config.controllerError);
    EXPECT_TRUE(defaults.serial.requireHandshake);

    SimOptions speed;
    ASSERT_EQ(parse({"--sim-speed", "60"}, speed), SimOptionsResult::Run) << speed.error;
    EXPECT_EQ(speed.timeScale, 60.0);

    // The vacuum stage profile; the card options still change it; the
    // tensile card's load cell and the firmware its layout follows.
    SimOptions vacuum;
    // The profile fills group 4, the vacuum flag and three cards; the later --card 4=0 clears slot
    // 4 on top of them, and --load-cell overrides the default 20201 shown for the defaults run.
    ASSERT_EQ(parse({"--profile", "vacuum-stage", "--card", "4=0", "--load-cell", "20203",
                     "--firmware", "V1.34"},
                    vacuum),
              SimOptionsResult::Run)
        << vacuum.error;
    EXPECT_EQ(vacuum.kind, SimKind::Standard);
    EXPECT_EQ(vacuum.config.stageGroup, 4);
    // Only bit 48 of the 64-bit stageConfig mask is checked, so other bits the profile sets do not
    // matter here.
    EXPECT_NE(vacuum.config.stageConfig & (1ull << 48), 0u); // supportsVacuum
    EXPECT_EQ(vacuum.config.cardSlots, (std::array<uint16_t, 4>{10500, 10510, 10504, 0}));
    EXPECT_EQ(vacuum.config.loadCell, 20203u);
    EXPECT_EQ(vacuum.config.identity.firmware, "V1.34");
    EXPECT_EQ(defaults.config.loadCell, 20201u);
    EXPECT_EQ(defaults.config.cardSlots, (std::array<uint16_t, 4>{0, 0, 0, 0}));

    SimOptions group;
    // -g 13 overrides the profile's stage group 4 while the profile's cards, such as 10510 in slot
    // 2, stay.
    ASSERT_EQ(parse({"-k", "standard", "--profile", "vacuum-stage", "-g", "13"}, group),
              SimOptionsResult::Run)
        << group.error;
    EXPECT_EQ(group.config.stageGroup, 13);
    EXPECT_EQ(group.config.cardSlots[1], 10510);

    SimOptions help;
    // --help and --version return their own results instead of Run, so the caller can print and
    // exit.
    EXPECT_EQ(parse({"--help"}, help), SimOptionsResult::Help);
    SimOptions version;
    EXPECT_EQ(parse({"--version"}, version), SimOptionsResult::Version);
}

} // namespace
} // namespace QuorixSDK::sim::test
