// The machines on a real computer: its clock and date, and the display adapter they present.
#include <ctime>

#include "machine/machine.h"

namespace machine {

// An EGA with an enhanced colour display and 256 KB, the active display.
adapter_report video_adapter() { return {3, 9, 0}; }

int32_t clock_seconds() { return int32_t(std::time(nullptr)); }

calendar_date clock_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace machine
