// The machine tape: records every answer the machine gives the game, or gives them from a tape.
//
// The machine's services ask the tape for each answer: switched off it answers live, recording
// it answers live and writes the answer down, replaying it answers from the tape. The wall time
// at each step, hold and idle wait is noted, and so is the pointer whenever it moves, so that a
// replay can keep the recorded pace and draw the pointer where it was.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "machine/tape/format.h"

namespace machine::tape {

enum class mode { off, recording, replaying };
mode current();
inline bool recording() { return current() == mode::recording; }
inline bool replaying() { return current() == mode::replaying; }

// The status a replay ends with when the tape cannot give the game what it asks.
inline constexpr int status_bad_tape = 4;

// Called by a program before the game runs, on a powered-on machine: writes a tape to path as the
// game plays, holding it locked; false with the reason when the file cannot be made, another
// recording holds it, or it holds something other than a tape.
bool start_recording(const std::string& path, std::string& error);
// Called by a program before the game runs, on a powered-on machine: answers the game from the
// tape at path; false with what is wrong with it.
bool start_replay(const std::string& path, std::string& error);
// Called by a program when the game has ended with status: a recording gets its end and is
// closed, a replay checks the game used the whole tape. The status the program exits with.
int finish(int status);
// Called by a window watching a replay when the viewer stops it: the game ends without a fault.
void stop_watching();
// Called by the exit service as the program ends with status.
void note_exit(int status);

// Held by each service while the machine answers or waits, so that the end of a recording can
// tell an exit the machine made (a closed window, a script run out) from one the game made.
struct in_service {
    in_service();
    ~in_service();
    in_service(const in_service&) = delete;
    in_service& operator=(const in_service&) = delete;
};

// --- answers --------------------------------------------------------------------------------

using values = std::array<int64_t, max_values>;

struct driver_reset {
    int16_t ax, buttons;
};

inline values pack(bool v) { return {v}; }
inline values pack(int v) { return {v}; }
inline values pack(int64_t v) { return {v}; }
inline values pack(const calendar_date& d) { return {d.year, d.month, d.day}; }
inline values pack(const adapter_report& a) { return {a.bl, a.cl, a.info}; }
inline values pack(const mouse_reading& m) { return {m.x, m.y, m.buttons}; }
inline values pack(const button_report& b) { return {b.count, b.x, b.y}; }
inline values pack(const keystroke& k) { return {k.ch, k.scan}; }
inline values pack(const driver_reset& r) { return {r.ax, r.buttons}; }

// A tape's values narrowed to the answer's fields (modular, as a corrupt tape may hold anything).
inline void unpack(const values& v, bool& out) { out = v[0] != 0; }
inline void unpack(const values& v, int& out) { out = int(v[0]); }
inline void unpack(const values& v, int64_t& out) { out = v[0]; }
inline void unpack(const values& v, calendar_date& d) { d = {int(v[0]), int(v[1]), int(v[2])}; }
inline void unpack(const values& v, adapter_report& a) {
    a = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
}
inline void unpack(const values& v, mouse_reading& m) {
    m = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2])};
}
inline void unpack(const values& v, button_report& b) {
    b = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2])};
}
inline void unpack(const values& v, keystroke& k) { k = {uint8_t(v[0]), uint8_t(v[1])}; }
inline void unpack(const values& v, driver_reset& r) { r = {int16_t(v[0]), int16_t(v[1])}; }

namespace detail {
// An answer given inside another one (the key reads of a console read) is not written down:
// the replay gives the outer answer without asking the inner ones.
struct nesting {
    nesting();
    ~nesting();
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;
};
void put(channel c, const values& v);
values take(channel c);
}  // namespace detail

// The answer of a service: live() when not replaying, written down when recording.
template <class T, class F>
T ask(channel c, F live) {
    if (replaying()) {
        T v{};
        unpack(detail::take(c), v);
        return v;
    }
    if (!recording()) return live();
    T v;
    {
        const in_service service;
        detail::nesting inner;
        v = live();
    }
    detail::put(c, pack(v));
    return v;
}

// Called by the display service: the display's opening, live or from the tape.
bool open_display(std::string& reason);

// --- time and pointer -----------------------------------------------------------------------

// Called by the pace, hold and idle services before and after the backend waits: a replay takes
// the moment the wait ended at, a recording notes it.
void before_wait(channel c);
void after_wait(channel c);
// The moment, in microseconds of the recording, the wait being replayed ended at.
int64_t replay_time_us();

// Called by each input service after the backend delivered input: notes a moved pointer.
void pointer_seen();
// Called by a replaying machine before it shows the screen: puts the pointer where the tape
// says it stood by now.
void catch_up_pointer();

// Called by the machine at each level's start: a recording is flushed, so that a game that is
// killed leaves a tape that replays up to there; a replay names the level in its messages.
void level_start(int level);

// --- files ----------------------------------------------------------------------------------

// The file service while recording or replaying: a recording notes each file's contents when the
// game first names it and the outcome of each open, write and replace; a replay works on a
// private copy of those contents, never on the player's files.
file_handle file_open(const char* name, file_mode mode);
size_t file_read(file_handle f, void* bytes, size_t size);
bool file_write(file_handle f, const void* bytes, size_t size);
bool file_replace(file_handle f, const void* bytes, size_t size);
void file_close(file_handle f);
// Called once a replay has ended: the replay's copy of each file the game opened, by name, as the
// game left it; a file that does not exist is left out.
std::map<std::string, std::string> replay_files();

// The most of a file's contents a tape carries: the top-ten table's 260 bytes, all the game reads
// of its file, so that a tape never carries the rest of whatever the name stands for. Tapes made
// before carry up to a mebibyte of it, and still play.
inline constexpr size_t max_file_snapshot = 260;

}  // namespace machine::tape
