// The platform's calendar conversion: the reentrant forms of localtime and gmtime of each system.
#include "machine/host/calendar.h"

#include <ctime>

namespace machine::host {

calendar_date date_of(int64_t seconds, time_zone zone) {
    const std::time_t t = std::time_t(seconds);
    std::tm parts{};
#ifdef _WIN32
    if (zone == time_zone::local)
        localtime_s(&parts, &t);
    else
        gmtime_s(&parts, &t);
#else
    if (zone == time_zone::local)
        localtime_r(&t, &parts);
    else
        gmtime_r(&t, &parts);
#endif
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

}  // namespace machine::host
