// Watching a replay in the page: a tape the page put in place before the program started, played
// at the viewer's speed, with the end of the replay said on the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine::web_watch {

// Called by the program before the game runs: where the tape the page was asked to play lies in
// its memory, if it was asked to play one.
std::optional<std::string> tape_to_watch();
// Called by the program in place of a game: replays the tape at path until it ends or the viewer
// stops it, then says so on the page; the status the program exits with.
int run(const std::string& path, void (*program)());
// Called by the machine's waits while a replay plays: sleeps until the replay reaches tape_us of
// the recording, the page's events arriving meanwhile.
void wait_for_tape(int64_t tape_us);
// Called by the machine's pump while a replay plays: ends the replay when the viewer has asked to
// stop it, at any moment of the tape.
void stop_if_asked();
// Called by the keydown callback while a replay plays with the event's key: Space pauses, + and
// - change the speed, Escape stops. Whether the key was one of those.
bool on_key(std::string_view key);

}  // namespace machine::web_watch
