// The hall's own pages, built into the program from src/hall/site/.
#pragma once

#include <span>
#include <string_view>

namespace hall {

struct page {
    std::string_view path;  // as the address names it, "/hall.html"
    std::string_view body;
};

std::span<const page> pages();

}  // namespace hall
