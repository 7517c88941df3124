#include "SimOptions.h"

#include "SimDevice.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <set>
#include <sstream>
#include <utility>

namespace QuorixSDK::sim {

namespace {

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

void printSimUsage(FILE* out, const char* program)
{
    std::fprintf(out,
                 "Usage: %s [options]\n"
                 "Runs one simulated controller box on a pseudo-terminal and prints the\n"
                 "serial port to open.  Runs until interrupted (SIGINT, SIGTERM).\n"
                 "\n"
                 "Options:\n"
                 "  -k, --kind KIND          standard (default), crx170, plunger\n"
                 "  -g, --stage-group N      stage group the box reports (default by kind;\n"
                 "                           status layouts of 0, 1, 2, 4, 5, 9, 13 modelled)\n"
                 "  -c, --cards A,B,C,D      card type codes of slots 1-4 (0 = empty)\n"
                 "      --card SLOT=CODE     a card in one slot (1-4): a code (10506) or a\n"
                 "                           kind (vto, dtc, dsc, ttc, rs232, ...); repeatable\n"
                 "      --mute-card SLOT     the card in SLOT never answers its slot information\n"
                 "  -b, --bus LIST           bus devices present: hg, lnp, keypod, wcp, imaging\n"
                 "  -s, --serial TEXT        controller serial number\n"
                 "  -l, --link PATH          also make PATH a symbolic link to the port\n"
                 "  -t, --time-scale X       simulated seconds per real second (default 1,\n"
                 "                           at most %.0f)\n"
                 "  -n, --no-handshake       answer frames without the 0xF9 0x0D handshake\n"
                 "  -v, --verbose            print the model's notes and the requests it\n"
                 "                           answers without a behaviour of their own\n"
                 "  -h, --help               this text\n",
                 program, SimDevice::kMaxTimeScale);
}

SimOptionsResult parseSimOptions(int argc, char** argv, SimOptions& options)
{
    static const option kOptions[] = {
        {"kind", required_argument, nullptr, 'k'},
        {"stage-group", required_argument, nullptr, 'g'},
        {"cards", required_argument, nullptr, 'c'},
        {"card", required_argument, nullptr, 'C'},
        {"mute-card", required_argument, nullptr, 'M'},
        {"bus", required_argument, nullptr, 'b'},
        {"serial", required_argument, nullptr, 's'},
        {"link", required_argument, nullptr, 'l'},
        {"time-scale", required_argument, nullptr, 't'},
        {"no-handshake", no_argument, nullptr, 'n'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const auto refuse = [&options](std::string why) {
        options.error = std::move(why);
        return SimOptionsResult::Refused;
    };

    SimKind kind = SimKind::Standard;
    bool haveGroup = false;
    unsigned long group = 0;
    bool haveCards = false;
    std::array<uint16_t, 4> cards{};
    // --card and --mute-card, applied after --cards and the kind's defaults.
    SimConfig placed;
    std::array<bool, 4> placedSlots{};
    std::array<bool, 4> muted{};
    std::set<SimBusDevice> bus;
    std::string serialNumber;

    int opt = 0;
    optind = 0; // glibc: start afresh, whatever an earlier parse left
    // Options are parsed before any thread exists.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while ((opt = getopt_long(argc, argv, "k:g:c:b:s:l:t:nvh", kOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (opt) {
        case 'k':
            if (!parseKind(value, kind)) {
                return refuse("unknown kind '" + value + "'");
            }
            if (kind == SimKind::ImagingStation) {
                return refuse("the imaging station is reached over USB only; the simulated box "
                              "is on a serial line");
            }
            break;
        case 'g':
            if (!parseNumber(value.c_str(), 0xFFFF, group)) {
                return refuse("bad stage group '" + value + "'");
            }
            haveGroup = true;
            break;
        case 'c':
            if (!parseCards(value, cards)) {
                return refuse("bad card list '" + value + "' (up to four codes)");
            }
            haveCards = true;
            break;
        case 'C': {
            std::string why;
            if (!placeCard(value, placed, why)) {
                return refuse(why);
            }
            placedSlots[static_cast<size_t>(value[0] - '1')] = true; // checked by placeCard
            break;
        }
        case 'M': {
            unsigned long slot = 0;
            if (!parseNumber(value.c_str(), 4, slot) || slot == 0) {
                return refuse("bad slot '" + value + "' to mute (1 to 4)");
            }
            muted[slot - 1] = true;
            break;
        }
        case 'b':
            if (!parseBus(value, bus)) {
                return refuse("bad bus device list '" + value + "'");
            }
            break;
        case 's':
            serialNumber = value;
            break;
        case 'l':
            options.serial.linkPath = value;
            break;
        case 't': {
            char* end = nullptr;
            const double scale = std::strtod(value.c_str(), &end);
            // strtod takes "inf" and "nan" too; neither is a usable scale,
            // and a huge one would leave nothing of a ramp to watch.
            if (value.empty() || *end != '\0' || !std::isfinite(scale) || !(scale > 0.0) ||
                scale > SimDevice::kMaxTimeScale) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%.0f", SimDevice::kMaxTimeScale);
                return refuse("bad time scale '" + value + "' (a number above 0, at most " + limit +
                              ")");
            }
            options.timeScale = scale;
            break;
        }
        case 'n':
            options.serial.requireHandshake = false;
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'h':
            return SimOptionsResult::Help;
        default:
            return refuse({}); // getopt has said what is wrong
        }
    }
    if (optind < argc) {
        return refuse(std::string("unexpected argument '") + argv[optind] + "'");
    }

    options.kind = kind;
    options.config = SimConfig::forKind(kind);
    if (haveGroup) {
        options.config.stageGroup = static_cast<uint16_t>(group);
    }
    if (haveCards) {
        options.config.cardSlots = cards;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (placedSlots[i]) {
            options.config.cardSlots[i] = placed.cardSlots[i];
        }
    }
    options.config.mutedCardSlots = muted;
    options.config.busDevices.insert(bus.begin(), bus.end());
    if (!serialNumber.empty()) {
        options.config.identity.serial = serialNumber;
    }
    return SimOptionsResult::Run;
}

} // namespace QuorixSDK::sim
