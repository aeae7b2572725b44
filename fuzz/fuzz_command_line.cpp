// The command-line scan: the two "/name=value" switches of the start program
// and the decision between the launcher and the hand-off. The input is the
// arguments, separated by NUL bytes, joined as the program joins them.
#include "app/startup/Startup.h"
#include "fuzz/FuzzCheck.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CheckValue(const std::string& value) {
    FUZZ_CHECK(value.size() < kSwitchTokenSize);
    FUZZ_CHECK(value.find('=') == std::string::npos);
    for (char c : value)
        FUZZ_CHECK(c != '\0' && std::isspace(static_cast<unsigned char>(c)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments{"launcher"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    const std::string line = JoinCommandLine(static_cast<int>(argv.size()), argv.data());

    char first[kSwitchTokenSize], second[kSwitchTokenSize];
    ScanSwitchTokens(line.c_str(), first, second);
    FUZZ_CHECK(std::memchr(first, '\0', sizeof first) != nullptr);
    FUZZ_CHECK(std::memchr(second, '\0', sizeof second) != nullptr);
    // Without a leading slash nothing is scanned; no second without a first.
    if (line.empty() || line[0] != '/')
        FUZZ_CHECK(first[0] == '\0' && second[0] == '\0');
    if (first[0] == '\0')
        FUZZ_CHECK(second[0] == '\0');
    // A token is a run of non-blank characters of the line.
    for (const char* token : {first, second}) {
        for (const char* c = token; *c; ++c)
            FUZZ_CHECK(std::isspace(static_cast<unsigned char>(*c)) == 0);
        FUZZ_CHECK(line.find(token) != std::string::npos);
    }

    const LaunchSwitches switches = ParseLaunchSwitches(line.c_str());
    CheckValue(switches.firstValue);
    CheckValue(switches.secondValue);
    FUZZ_CHECK(switches.firstValue == SwitchValue(first));
    FUZZ_CHECK(switches.secondValue == SwitchValue(second));
    if (ShouldRunLauncher(line.c_str(), switches))
        FUZZ_CHECK(switches.secondValue == "49" && !switches.firstValue.empty());
    return 0;
}
