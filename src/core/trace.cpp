// Formats game events for the simulator's trace.
#include "core/trace.h"

#include <string>

#include "machine/machine.h"

// Joins the event name and its key=value pairs, in list order, into one line and hands it to the
// machine's trace.
void trace_event(const char* event, std::initializer_list<trace_field> fields) {
    std::string line = event;
    for (const trace_field& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        line += f.text ? std::string(f.text) : std::to_string(f.value);
    }
    machine::trace(line);
}
