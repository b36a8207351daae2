/*
 * Masks a run report in two regex passes, leaving text that fits neither pattern unchanged.
 */
#include "tool_runner.hpp"

#include <regex>

namespace tesmar::testing {

std::string maskClock(const std::string& out) {
    // Group 1 holds the START or END label, which $1 puts back.
    static const std::regex when(
        R"(((?:START|END) TIME: )\d\d:\d\d:\d\d, [A-Z][a-z]{2} [A-Z][a-z]{2} \d{1,2} \d{4}\n)");
    static const std::regex done(R"(DONE in [^\n]*msec\n)");
    std::string masked = std::regex_replace(out, when, "$1<time>, <date>\n");
    return std::regex_replace(masked, done, "DONE in <elapsed>\n");
}

}  // namespace tesmar::testing
