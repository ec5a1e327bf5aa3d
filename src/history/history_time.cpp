// The date and time of a history record's time stamp. It stands apart from the read-out so
// that a tool reading a history file offline links it alone.
#include "history/history.h"

namespace zk {

namespace {

int DaysInMonth(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

}  // namespace

HistoryDateTime HistoryTime(std::uint32_t seconds) {
    HistoryDateTime t;
    t.Hour = static_cast<std::uint16_t>(seconds % 86400 / 3600);
    t.Minute = static_cast<std::uint16_t>(seconds % 3600 / 60);
    t.Second = static_cast<std::uint16_t>(seconds % 60);
    // Whole years, then whole months, then days; every year divisible by 4 is a leap year
    // (as the stations count), 2100 included.
    std::uint32_t days = seconds / 86400;
    int year = 2000;
    for (;;) {
        const std::uint32_t length = year % 4 == 0 ? 366 : 365;
        if (days < length) break;
        days -= length;
        ++year;
    }
    int month = 1;
    for (;;) {
        const auto length = static_cast<std::uint32_t>(DaysInMonth(month, year));
        if (days < length) break;
        days -= length;
        ++month;
    }
    t.Day = static_cast<std::uint16_t>(days + 1);
    t.Month = static_cast<std::uint16_t>(month);
    t.Year = static_cast<std::uint16_t>(year);
    return t;
}

}  // namespace zk
