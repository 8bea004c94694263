// What the machines on a real computer (the window and the browser) share: the real clock and
// date, the display adapter they present, and no trace.
#include <ctime>

#include "machine/backend.h"
#include "machine/host/calendar.h"

namespace machine::backend {

// An EGA with an enhanced colour display and 256 KB, the active display.
adapter_report adapter() { return {3, 9, 0}; }

int64_t clock_seconds() { return int64_t(std::time(nullptr)); }

calendar_date clock_date() { return host::date_of(clock_seconds(), host::time_zone::local); }

void trace(std::string_view) {}

}  // namespace machine::backend
