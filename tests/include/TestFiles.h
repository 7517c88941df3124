// Files of the tests: a scratch folder per kind of test (below
// $QUORIX_TEST_TMP, which ctest sets to a folder of the build tree, else a
// fresh one below /tmp), and whole files read back as text or lines.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace QuorixSDK::test {

/// The folder `name` below $QUORIX_TEST_TMP, or a new /tmp/quorix-NAME-XXXXXX
/// without it; the same folder for every call of the program.
inline const std::string& scratchDir(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    std::string dir;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests never change the environment
    if (const char* env = std::getenv("QUORIX_TEST_TMP"); env != nullptr && *env != '\0') {
        ::mkdir(env, 0700);
        const std::string folder = std::string(env) + "/" + name;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
            dir = folder;
    }
    if (dir.empty()) {
        std::string pattern = "/tmp/quorix-" + name + "-XXXXXX";
        const char* temp = ::mkdtemp(pattern.data());
        dir = temp != nullptr ? temp : "/tmp";
    }
    return made.emplace(name, dir).first->second;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace QuorixSDK::test
