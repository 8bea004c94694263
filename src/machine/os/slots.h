// Tables of open things (files, locks) that hand out small ids and reuse the freed ones.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace machine::os {

// The slot with this id, or nullptr for an id the table never gave.
template <typename T>
T* slot_of(std::vector<T>& table, int id) {
    if (id < 0 || size_t(id) >= table.size()) return nullptr;
    return &table[size_t(id)];
}

// Puts value in the first free slot, or a new one at the end; returns its id.
template <typename T, typename Free>
int take_slot(std::vector<T>& table, T value, Free is_free) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (is_free(table[i])) {
            table[i] = std::move(value);
            return int(i);
        }
    }
    table.push_back(std::move(value));
    return int(table.size() - 1);
}

}  // namespace machine::os
