// Watching a replay in the page: a tape the page put in place before the program started, played
// at the viewer's speed, with the end of the replay said on the page.
#pragma once

#include <optional>
#include <string>

namespace machine::web_watch {

// Called by the program before the game runs: where the tape the page was asked to play lies in
// its memory, if it was asked to play one.
std::optional<std::string> tape_to_watch();
// Called by the program in place of a game: replays the tape at path until it ends or the viewer
// stops it, then says so on the page; the status the program exits with.
int run(const std::string& path, void (*program)());
// Called by the page's surface at the end of the tape played so far: whether it is a live game's
// whose pieces are still coming.
bool tape_grows();
// Called by the page's surface as the watching's speed changes: the line over the page says it.
void show_state(const std::string& text);
// Called by the end of a replay: whether the viewer stopped it (the browser machine's).
bool stopped_by_viewer();

}  // namespace machine::web_watch
