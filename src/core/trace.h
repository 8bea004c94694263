// Game events for the simulator's trace: "event key=value ...".
#pragma once

#include <cstdint>
#include <initializer_list>

struct trace_field {
    const char* key;
    int64_t value;
    const char* text = nullptr;  // when set, written in place of the number
};

void trace_event(const char* event, std::initializer_list<trace_field> fields);
