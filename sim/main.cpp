// quorix-sim: one simulated controller box on a pseudo-terminal.
//
// Prints the serial port to open and runs until SIGINT or SIGTERM.

#include "SerialSim.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>

using namespace QuorixSDK::sim;

namespace {

void usage(FILE* out, const char* program)
{
    std::fprintf(out,
                 "Usage: %s [options]\n"
                 "Runs one simulated controller box on a pseudo-terminal and prints the\n"
                 "serial port to open.  Runs until interrupted (SIGINT, SIGTERM).\n"
                 "\n"
                 "Options:\n"
                 "  -k, --kind KIND          standard (default), crx170, plunger, imaging\n"
                 "  -g, --stage-group N      stage group the box reports (default by kind;\n"
                 "                           status layouts of 0, 1, 2, 4, 5, 9, 13 modelled)\n"
                 "  -c, --cards A,B,C,D      card type codes of slots 1-4 (0 = empty)\n"
                 "  -b, --bus LIST           bus devices present: hg, lnp, keypod, wcp, imaging\n"
                 "  -s, --serial TEXT        controller serial number\n"
                 "  -l, --link PATH          also make PATH a symbolic link to the port\n"
                 "  -t, --time-scale X       simulated seconds per real second (default 1)\n"
                 "  -n, --no-handshake       answer frames without the 0xF9 0x0D handshake\n"
                 "  -h, --help               this text\n",
                 program);
}

bool parseNumber(const char* text, unsigned long max, unsigned long& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > max) {
        return false;
    }
    out = value;
    return true;
}

bool parseCards(const std::string& text, std::array<uint16_t, 4>& cards)
{
    std::stringstream in(text);
    std::string item;
    size_t slot = 0;
    std::array<uint16_t, 4> parsed{};
    while (std::getline(in, item, ',')) {
        unsigned long value = 0;
        if (slot >= 4 || !parseNumber(item.c_str(), 0xFFFF, value)) {
            return false;
        }
        parsed[slot++] = static_cast<uint16_t>(value);
    }
    cards = parsed;
    return slot > 0;
}

bool parseBus(const std::string& text, std::set<SimBusDevice>& devices)
{
    static const std::pair<const char*, SimBusDevice> kNames[] = {
        {"hg", SimBusDevice::HumidityGenerator},   {"lnp", SimBusDevice::LiquidNitrogenPump},
        {"keypod", SimBusDevice::Keypod},          {"wcp", SimBusDevice::WaterCoolingPump},
        {"imaging", SimBusDevice::ImagingStation},
    };
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        bool known = false;
        for (const auto& [name, device] : kNames) {
            if (item == name) {
                devices.insert(device);
                known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    static const option kOptions[] = {
        {"kind", required_argument, nullptr, 'k'},
        {"stage-group", required_argument, nullptr, 'g'},
        {"cards", required_argument, nullptr, 'c'},
        {"bus", required_argument, nullptr, 'b'},
        {"serial", required_argument, nullptr, 's'},
        {"link", required_argument, nullptr, 'l'},
        {"time-scale", required_argument, nullptr, 't'},
        {"no-handshake", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    SimKind kind = SimKind::Standard;
    bool haveGroup = false;
    unsigned long group = 0;
    bool haveCards = false;
    std::array<uint16_t, 4> cards{};
    std::set<SimBusDevice> bus;
    std::string serialNumber;
    SerialSimOptions options;
    double timeScale = 1.0;

    int opt = 0;
    // Options are parsed before any thread exists.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while ((opt = getopt_long(argc, argv, "k:g:c:b:s:l:t:nh", kOptions, nullptr)) != -1) {
        switch (opt) {
        case 'k':
            if (!parseKind(optarg, kind)) {
                std::fprintf(stderr, "%s: unknown kind '%s'\n", argv[0], optarg);
                return 2;
            }
            break;
        case 'g':
            if (!parseNumber(optarg, 0xFFFF, group)) {
                std::fprintf(stderr, "%s: bad stage group '%s'\n", argv[0], optarg);
                return 2;
            }
            haveGroup = true;
            break;
        case 'c':
            if (!parseCards(optarg, cards)) {
                std::fprintf(stderr, "%s: bad card list '%s' (up to four codes)\n", argv[0],
                             optarg);
                return 2;
            }
            haveCards = true;
            break;
        case 'b':
            if (!parseBus(optarg, bus)) {
                std::fprintf(stderr, "%s: bad bus device list '%s'\n", argv[0], optarg);
                return 2;
            }
            break;
        case 's':
            serialNumber = optarg;
            break;
        case 'l':
            options.linkPath = optarg;
            break;
        case 't': {
            char* end = nullptr;
            timeScale = std::strtod(optarg, &end);
            if (end == optarg || *end != '\0' || !(timeScale > 0.0)) {
                std::fprintf(stderr, "%s: bad time scale '%s'\n", argv[0], optarg);
                return 2;
            }
            break;
        }
        case 'n':
            options.requireHandshake = false;
            break;
        case 'h':
            usage(stdout, argv[0]);
            return 0;
        default:
            usage(stderr, argv[0]);
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
        usage(stderr, argv[0]);
        return 2;
    }

    SimConfig config = SimConfig::forKind(kind);
    if (haveGroup) {
        config.stageGroup = static_cast<uint16_t>(group);
    }
    if (haveCards) {
        config.cardSlots = cards;
    }
    config.busDevices.insert(bus.begin(), bus.end());
    if (!serialNumber.empty()) {
        config.identity.serial = serialNumber;
    }

    // The signals are taken by sigwait below; block them before the
    // simulator's thread starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SerialSim sim(config, options);
    if (!sim.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], sim.error().c_str());
        return 1;
    }
    sim.device().setTimeScale(timeScale);
    std::printf("%s\n", sim.portPath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "quorix-sim: %s controller, serial %s, stage group %u on %s\n",
                 kindName(kind), config.identity.serial.c_str(),
                 static_cast<unsigned>(config.stageGroup), sim.slavePath().c_str());

    int received = 0;
    sigwait(&signals, &received);
    std::fprintf(stderr, "quorix-sim: %s, %zu requests seen\n",
                 received == SIGINT ? "SIGINT" : "SIGTERM",
                 sim.device().wireLog().records(WireEvent::Request).size());
    return 0;
}
