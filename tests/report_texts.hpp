// The fixed texts of the command line's run report on standard output, as the tests
// expect them: clock readings as maskClock (tool_runner.hpp) leaves them.
#pragma once

#include <string>

namespace tesmar::testing {

inline const std::string kBanner = "\nTesmar v. 0.1\nInfo: tesmar@example.org\n\n";
inline const std::string kStart = "\nSTART TIME: <time>, <date>\n\n";
inline const std::string kRunning = "running tesmar()\n\n";
inline const std::string kEnd = "END TIME: <time>, <date>\n\nDONE in <elapsed>\n\n";
inline const std::string kNoFile = "You need to specify '-file'.\n\n";
inline const std::string kNoRef = "You need to specify '-ref'.\n\n";
inline const std::string kNoPops = "You have less than 3 ref populations\n";

}  // namespace tesmar::testing
