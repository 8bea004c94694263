// What the machines on a real computer (the window and the browser) share: the real clock and
// date, the time since the program started, the display adapter they present, and no trace.
#include <chrono>
#include <ctime>

#include "machine/backend.h"
#include "machine/host/calendar.h"

namespace machine::backend {

// An EGA with an enhanced colour display and 256 KB, the active display.
adapter_report adapter() { return {3, 9, 0}; }

int64_t clock_seconds() { return int64_t(std::time(nullptr)); }

calendar_date clock_date() { return host::date_of(clock_seconds(), host::time_zone::local); }

namespace {
const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();
}

int64_t elapsed_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 program_start)
        .count();
}

void trace(std::string_view) {}

}  // namespace machine::backend
