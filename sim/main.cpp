// quorix-sim: one simulated controller box on a pseudo-terminal.
//
// Prints the serial port to open and runs until SIGINT or SIGTERM (or, with
// --exit-with-stdin, until standard input closes).  With -v, the model's
// notes (requests it has no behaviour for, layouts it does not fill) go to
// stderr as they happen.

#include "SerialSim.h"
#include "SimOptions.h"
#include "models/ModelTable.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#ifndef QUORIX_SIM_VERSION
#define QUORIX_SIM_VERSION "0"
#endif

using namespace QuorixSDK::sim;

namespace {

/// One line per card fitted: its slot, code and kind (or that it has no
/// model and stays silent).
void printCards(const SimConfig& config)
{
    for (size_t slot = 0; slot < config.cardSlots.size(); ++slot) {
        const uint16_t code = config.cardSlots[slot];
        if (code == 0) {
            continue;
        }
        const ModelRow* row = findModel(ModelFamily::Card, code);
        std::fprintf(stderr, "quorix-sim: slot %zu: card %u (%s)%s\n", slot + 1,
                     static_cast<unsigned>(code), row != nullptr ? row->kind : "not modelled",
                     config.mutedCardSlots[slot] ? ", muted" : "");
    }
}

std::atomic<bool> stdinClosed{false};

/// Reads standard input to its end, then ends the simulator the way SIGTERM
/// does.  A parent that started it with a pipe there and died without
/// stopping it (killed, crashed) closes the pipe; a parent's thread dying
/// does not, which a parent-death signal would take for the parent's death.
void watchStdin()
{
    std::thread([] {
        char buffer[256];
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
        stdinClosed = true;
        kill(getpid(), SIGTERM);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    switch (parseSimOptions(argc, argv, options)) {
    case SimOptionsResult::Run:
        break;
    case SimOptionsResult::Help:
        printSimUsage(stdout, argv[0]);
        return 0;
    case SimOptionsResult::Version:
        std::printf("quorix-sim %s\n", QUORIX_SIM_VERSION);
        return 0;
    case SimOptionsResult::Refused:
        std::fprintf(stderr, "quorix-sim: %s\n", options.error.c_str());
        return 2;
    }
    const SimConfig& config = options.config;

    // The signals are taken by sigwait below; block them before the
    // simulator's thread starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SerialSim sim(config, options.serial);
    if (!sim.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], sim.error().c_str());
        return 1;
    }
    sim.device().setTimeScale(options.timeScale);
    if (options.verbose) {
        // Notes the model made while it was set up, then every later one.
        sim.device().withModel([](const SimController& model) {
            for (const std::string& note : model.notes()) {
                std::fprintf(stderr, "quorix-sim: %s\n", note.c_str());
            }
        });
        sim.device().setNoteSink([](const std::string& note) {
            std::fprintf(stderr, "quorix-sim: %s\n", note.c_str());
        });
    }
    std::printf("%s\n", sim.portPath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "quorix-sim: %s controller, serial %s, stage group %u on %s\n",
                 kindName(options.kind), config.identity.serial.c_str(),
                 static_cast<unsigned>(config.stageGroup), sim.slavePath().c_str());
    printCards(config);
    if (options.exitWithStdin) {
        watchStdin();
    }

    int received = 0;
    sigwait(&signals, &received);
    const uint64_t unmodelled =
        sim.device().withModel([](const SimController& model) { return model.unmodelledCount(); });
    std::fprintf(stderr, "quorix-sim: %s, %" PRIu64 " requests seen, %" PRIu64 " unmodelled\n",
                 stdinClosed          ? "standard input closed"
                 : received == SIGINT ? "SIGINT"
                                      : "SIGTERM",
                 sim.device().requestCount(), unmodelled);
    return 0;
}
