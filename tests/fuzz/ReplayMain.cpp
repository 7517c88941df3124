// Replays saved fuzz inputs through the same entry functions, without
// libFuzzer, so the corpus is a regression test with any compiler:
//
//     test_fuzz_replay reassembly tests/fuzz/corpus/reassembly
//
// Arguments after the target name are files or directories (every regular
// file in them).  Fails when a target name is unknown or nothing was found.
#include "FuzzTargets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Target = int (*)(const uint8_t*, size_t);

bool replay(Target target, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s reassembly|parse_reply FILE|DIR...\n", argv[0]);
        return 2;
    }
    Target target = nullptr;
    if (std::strcmp(argv[1], "reassembly") == 0)
        target = &QuorixSDK::fuzz::reassembly;
    else if (std::strcmp(argv[1], "parse_reply") == 0) {
        target = &QuorixSDK::fuzz::parseReply;
        // A regression run checks each saved input as hard as it can.
        QuorixSDK::fuzz::setFullReadBack(true);
    }
    if (target == nullptr) {
        std::fprintf(stderr, "unknown target %s\n", argv[1]);
        return 2;
    }
    size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                replayed += replay(target, file) ? 1 : 0;
        } else {
            replayed += replay(target, path) ? 1 : 0;
        }
    }
    std::printf("%s: replayed %zu inputs\n", argv[1], replayed);
    return replayed > 0 ? 0 : 1;
}
