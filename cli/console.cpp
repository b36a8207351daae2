/*
 * Builds the pieces of the console report as strings and prints nothing, so the caller chooses the
 * stream and the order; the functions share no changing state.
 */
#include "console.hpp"

#include <cstdio>

namespace tesmar {

std::string bannerText() { return "\nTesmar v. 0.1\nInfo: tesmar@example.org\n\n"; }

std::string timeText(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string dateText(const std::tm& t) {
    // Fixed English names, in the order of tm_wday, which counts from Sunday as 0, so the locale
    // does not change the date.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 125 prints 2025.
    std::snprintf(buf, sizeof buf, "%s %s %d %d", days[t.tm_wday % 7], months[t.tm_mon % 12], t.tm_mday,
                  t.tm_year + 1900);
    return buf;
}

std::string doneText(std::int64_t msecs) {
    const std::int64_t hours = msecs / 3600000;
    // Each unit is the total in that unit less what the larger ones hold: 3723004 gives 1 h, 62 -
    // 60 = 2 min, 3723 - 120 - 3600 = 3 sec and 4 msec.
    const std::int64_t mins = msecs / 60000 - hours * 60;
    const std::int64_t secs = msecs / 1000 - mins * 60 - hours * 3600;
    const std::int64_t ms = msecs - secs * 1000 - mins * 60000 - hours * 3600000;
    char buf[160];
    // The largest nonzero unit picks the format, and zeros below it stay: 3600000 prints "1 h 0
    // min 0 sec 0 msec".
    if (hours > 0) {
        std::snprintf(buf, sizeof buf, "DONE in %lld h %lld min %lld sec %lld msec\n\n", static_cast<long long>(hours),
                      static_cast<long long>(mins), static_cast<long long>(secs), static_cast<long long>(ms));
    } else if (mins > 0) {
        std::snprintf(buf, sizeof buf, "DONE in %lld min %lld sec %lld msec\n\n", static_cast<long long>(mins),
                      static_cast<long long>(secs), static_cast<long long>(ms));
    } else if (secs > 0) {
        std::snprintf(buf, sizeof buf, "DONE in %lld sec %lld msec\n\n", static_cast<long long>(secs),
                      static_cast<long long>(ms));
    } else {
        std::snprintf(buf, sizeof buf, "DONE in %lld msec\n\n", static_cast<long long>(ms));
    }
    return buf;
}

}  // namespace tesmar
