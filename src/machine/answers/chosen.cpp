// The choice of answers, made once by the program.
#include "machine/answers/chosen.h"

#include <memory>
#include <utility>

#include "machine/answers/live.h"
#include "machine/answers/playing.h"
#include "machine/answers/recording.h"
#include "machine/backend.h"

namespace machine {

namespace {

// Keeps the one pointer through which every question reaches the live machine, a recorder or a
// replay. The functions that record or play start a new object first; only when that succeeds do
// they keep it and move the pointer, so a failed start leaves the earlier choice answering.
// finish_answers points back to the live answers but destroys nothing, which is why a replay's
// files, moment and digest can still be asked for afterwards.
live_answers live;
std::unique_ptr<recording_answers> recording;
// Kept once the replay has ended, for its files and its moment.
std::unique_ptr<playing_answers> playing;
answers* chosen = &live;

}  // namespace

answers& chosen_answers() { return *chosen; }

bool record_answers(const std::string& path, std::string& error) {
    auto r = std::make_unique<recording_answers>();
    if (!r->start(path, error)) return false;
    // This frees any earlier recording, so chosen must be set again straight after it.
    recording = std::move(r);
    chosen = recording.get();
    return true;
}

bool record_live_answers(const std::string& path, int64_t hall_seconds, int64_t piece_us, std::string& error) {
    auto r = std::make_unique<recording_answers>();
    // The clock before the tape: its first answers are the hall's.
    r->clock_from(hall_seconds);
    r->sync_every(piece_us);
    if (!r->start(path, error)) return false;
    recording = std::move(r);
    chosen = recording.get();
    return true;
}

bool play_answers(const std::string& path, std::string& error, tape_faults faults) {
    auto p = std::make_unique<playing_answers>(faults);
    if (!p->start(path, error)) return false;
    playing = std::move(p);
    chosen = playing.get();
    // Told only once the tape has been accepted: a tape that fails to start leaves the backend as
    // it was.
    backend::watch_replay();
    return true;
}

int finish_answers(int status) {
    // Finished before the switch: the live answers would only hand the status back, and a
    // recording would get no end.
    const int exit_status = chosen->finish(status);
    chosen = &live;
    return exit_status;
}

void stop_watching() {
    if (playing) playing->stop();
}

void catch_up_pointer() { chosen->catch_up_pointer(); }

void follow_growing_tape() {
    if (playing) playing->follow_growth();
}

int64_t replay_time_us() { return playing ? playing->time_us() : 0; }

int64_t replay_held_us() { return playing ? playing->held_us() : 0; }

std::string replay_game_digest() { return playing ? playing->game_digest() : std::string(); }

replay_outcome last_replay() { return playing ? playing->outcome() : replay_outcome{}; }

std::map<std::string, std::string> replay_files() {
    return playing ? playing->files() : std::map<std::string, std::string>{};
}

}  // namespace machine
