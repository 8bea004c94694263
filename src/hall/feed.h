// The hall's Atom feed: the games of the top ten, so that a community's site or chat can follow
// the hall.
#pragma once

#include <string>
#include <vector>

#include "hall/storage.h"

namespace hall {

// The feed of the games listed, best first. An entry is updated on the day its game was played,
// the one moment every entry keeps; a game new to the top ten is a new entry by its id.
std::string atom_feed(const std::vector<entry>& games);

}  // namespace hall
