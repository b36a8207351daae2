// The run report texts: the DONE line and the clock and calendar formats.
#include "console.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace tesmar {
namespace {

// An elapsed time and the DONE line that says it.
struct DoneCase {
    std::int64_t msecs;
    const char* text;
};

void expectDoneTexts(std::span<const DoneCase> cases) {
    for (const DoneCase& c : cases) EXPECT_EQ(doneText(c.msecs), c.text) << c.msecs << " ms";
}

TEST(DoneText, LeavesOutLeadingZeroUnitsAndKeepsTheRest) {
    const DoneCase cases[] = {
        {0, "DONE in 0 msec\n\n"},
        {1, "DONE in 1 msec\n\n"},
        {999, "DONE in 999 msec\n\n"},
        {1000, "DONE in 1 sec 0 msec\n\n"},
        {59999, "DONE in 59 sec 999 msec\n\n"},
        {60000, "DONE in 1 min 0 sec 0 msec\n\n"},
        {61001, "DONE in 1 min 1 sec 1 msec\n\n"},
        {3599999, "DONE in 59 min 59 sec 999 msec\n\n"},
        {3600000, "DONE in 1 h 0 min 0 sec 0 msec\n\n"},
        {3600001, "DONE in 1 h 0 min 0 sec 1 msec\n\n"},
        {3661001, "DONE in 1 h 1 min 1 sec 1 msec\n\n"},
        {86399999, "DONE in 23 h 59 min 59 sec 999 msec\n\n"},
    };
    expectDoneTexts(cases);
}

// The elapsed time does not wrap after a day, nor at the 32-bit millisecond limit.
TEST(DoneText, CountsWholeDaysInHours) {
    const DoneCase cases[] = {
        {86400000, "DONE in 24 h 0 min 0 sec 0 msec\n\n"},
        {25 * 3600000LL, "DONE in 25 h 0 min 0 sec 0 msec\n\n"},
        {25 * 3600000LL + 59999, "DONE in 25 h 0 min 59 sec 999 msec\n\n"},
        {2147483648LL, "DONE in 596 h 31 min 23 sec 648 msec\n\n"},
    };
    expectDoneTexts(cases);
}

// A calendar day with the weekday that the calendar gives it.
std::tm day(int year, int month, int mday, int hour = 0, int min = 0, int sec = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    const std::time_t when = timegm(&t);  // fills in the weekday
    std::tm out{};
    gmtime_r(&when, &out);
    return out;
}

TEST(ClockTexts, TimeIsTwoDigitFieldsSeparatedByColons) {
    EXPECT_EQ(timeText(day(2026, 12, 15, 0, 0, 0)), "00:00:00");
    EXPECT_EQ(timeText(day(2026, 12, 15, 9, 5, 7)), "09:05:07");
    EXPECT_EQ(timeText(day(2026, 12, 15, 23, 59, 59)), "23:59:59");
}

TEST(ClockTexts, DateIsWeekdayMonthDayYearWithoutLeadingZero) {
    struct Case {
        std::tm when;
        const char* text;
    };
    const Case cases[] = {
        {day(2026, 12, 15), "Tue Dec 15 2026"}, {day(2023, 1, 1), "Sun Jan 1 2023"},
        {day(2016, 2, 29), "Mon Feb 29 2016"},  {day(2025, 7, 4), "Fri Jul 4 2025"},
        {day(2000, 3, 9), "Thu Mar 9 2000"},    {day(1999, 10, 30), "Sat Oct 30 1999"},
        {day(2024, 9, 11), "Wed Sep 11 2024"},  {day(2021, 5, 31), "Mon May 31 2021"},
        {day(2022, 4, 7), "Thu Apr 7 2022"},    {day(2030, 6, 2), "Sun Jun 2 2030"},
        {day(2010, 8, 20), "Fri Aug 20 2010"},  {day(2019, 11, 5), "Tue Nov 5 2019"},
    };
    for (const Case& c : cases) EXPECT_EQ(dateText(c.when), c.text);
}

}  // namespace
}  // namespace tesmar
