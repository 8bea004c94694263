// The calendar: the date of a moment, in the player's time zone or in UTC, and the civil
// calendar's day counts.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace machine::os {

enum class time_zone { local, utc };

// The calendar date of a moment given as seconds since 1970.
calendar_date date_of(int64_t seconds, time_zone zone);

// Days since 1970-01-01 (negative before it) of a date of the proleptic Gregorian calendar, and
// the date of such a day count: worked out here, the same on every system.
int64_t days_from_civil(int64_t year, int month, int day);
calendar_date civil_from_days(int64_t days);

}  // namespace machine::os
