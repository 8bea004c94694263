// Where a list's next page starts, as the API hands it to a client: an opaque token the client
// sends back as ?after=, read here into the position of the last entry it saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hall/storage.h"

namespace hall {

struct cursor {
    position after;      // the last entry of the page before
    int64_t offset = 0;  // the games of the list ahead of the next page, from which its ranks count
    int duration = 0, difficulty = 0;  // the list's choices, which the cursor belongs to
    bool live = false;
};

std::string cursor_text(const cursor& c);
// Nothing for text that no cursor_text gave.
std::optional<cursor> read_cursor(std::string_view text);

}  // namespace hall
