// The calendar: the player's local date from each system's reentrant localtime, and the civil
// calendar's own arithmetic, in whole 400-year eras, for UTC and for scripts.
#include "machine/os/calendar.h"

#include <ctime>

namespace machine::os {

namespace {

constexpr int64_t day_seconds = 86400;
constexpr int64_t era_days = 146097;          // 400 years
constexpr int64_t march_1st_of_year_0 = 719468;  // days from 0000-03-01 to 1970-01-01

}  // namespace

calendar_date date_of(int64_t seconds, time_zone zone) {
    if (zone == time_zone::utc) {
        int64_t days = seconds / day_seconds;
        if (seconds % day_seconds < 0) --days;
        return civil_from_days(days);
    }
    const std::time_t t = std::time_t(seconds);
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

// Years counted from March, so that the leap day ends each one.
int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * era_days + day_of_era - march_1st_of_year_0;
}

calendar_date civil_from_days(int64_t days) {
    const int64_t z = days + march_1st_of_year_0;
    const int64_t era = (z >= 0 ? z : z - (era_days - 1)) / era_days;
    const int64_t doe = z - era * era_days;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {int(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

}  // namespace machine::os
