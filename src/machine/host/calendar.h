// The platform's calendar: the date of a moment, in the player's time zone or in UTC.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace machine::host {

enum class time_zone { local, utc };

// The calendar date of a moment given as seconds since 1970.
calendar_date date_of(int64_t seconds, time_zone zone);

}  // namespace machine::host
