// The console report of a run: banner, argument echo, start and end time, elapsed time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tesmar {

std::string bannerText();
// "HH:MM:SS" and "Ddd Mmm d yyyy" of a local time.
std::string timeText(const std::tm& t);
std::string dateText(const std::tm& t);
// The DONE line with its empty line, leading zero units left out.
std::string doneText(std::int64_t msecs);

}  // namespace tesmar
