// Fuzz target: any bytes as a zalke-sim script, through the script reader.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "machine/headless/headless.h"

namespace {

// Feeds the bytes to the script reader and aborts on the first broken promise, which the fuzzer
// reports as a failure. A refused script must come with a reason and a line inside the text, while
// an accepted one must hold events in time order with known buttons.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "script_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    headless::parse_error error;
    const auto s = headless::parse_script(text, error);
    // Counts the text after the last newline as a line too, so an empty script has one line and
    // "a\nb" has two.
    const long lines = std::count(text.begin(), text.end(), '\n') + 1;
    if (!s) {
        require(error.line >= 1 && error.line <= lines, "the error names no line of the script");
        require(!error.message.empty(), "the error gives no reason");
        return 0;
    }
    require(long(s->events.size()) <= lines, "more events than lines");
    for (size_t i = 0; i < s->events.size(); ++i) {
        const headless::event& e = s->events[i];
        require(e.time_ms >= 0, "a negative time was accepted");
        // Equal times pass, since several events may share one millisecond.
        require(i == 0 || e.time_ms >= s->events[i - 1].time_ms, "a decreasing time was accepted");
        require(e.what != headless::event::kind::press || e.button == 0 || e.button == 1,
                "a press of no known button");
    }
    return 0;
}
