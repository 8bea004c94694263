// The tape's recorder and player at the machine boundary, and the replay's private files.
#include "machine/tape/tape.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "machine/backend.h"
#include "machine/os/files.h"
#include "machine/os/slots.h"
#include "machine/pc.h"
#include "machine/saturating.h"
#include "machine/tape/zstream.h"

namespace machine::tape {

namespace {

// Encoded records are compressed once this many have gathered, between the level flushes.
constexpr size_t pack_threshold = 256 * 1024;
constexpr int64_t us_per_second = 1'000'000;
// A replay lets the window or the page see to its viewer's keys at least this often between
// its waits, however the tape is made.
constexpr int answers_between_turns = 4096;
// Tape files are read in pieces of this size, up to the limit and one byte past it.
constexpr size_t read_chunk = 64 * 1024;
// A replay that reaches the end of its tape ends with the game's own status, whatever the tape
// says its recording ended with.
constexpr int replay_status = 1;

// The defaulted equality lets pointer_seen tell a move from a repeated position.
struct point {
    int16_t x = 0, y = 0;
    bool operator==(const point&) const = default;
};

point pointer_now() { return {pc().mouse.x, pc().mouse.y}; }

// --- recorder -------------------------------------------------------------------------------

struct recorder {
    std::FILE* file = nullptr;
    std::string path;
    body_stream stream;
    // Records already encoded but not yet compressed; pack_encoded empties it once the compressor
    // has taken them.
    std::string encoded;
    // The latest answer is held back here so that equal ones after it can fold into its repeats.
    // It is encoded only when a different answer comes or at a flush.
    record pending;
    bool has_pending = false;
    // The backend's time at the last time note, or at the recording's start; each note holds the
    // difference from it.
    int64_t last_note_us = 0;
    point pointer;
    // A name goes in at its first open, also when no such file exists.
    std::set<std::string> files_seen;
    int depth = 0;     // answers being given
    int services = 0;  // services under way
    bool ended = false;
};

// --- player ---------------------------------------------------------------------------------

struct memory_file {
    // Tells an absent file from one that exists and is empty.
    bool exists = false;
    std::string contents;
};

// Names its file instead of pointing at it, so two handles on one name work on the same contents.
struct open_memory_file {
    std::string name;
    // Moved by reads alone: file_write appends and file_replace starts at the front, wherever this
    // stands.
    size_t read_at = 0;
    bool open = false;
};

struct player {
    std::string path;
    tape_contents tape;
    // Where the next record not yet decoded starts in the tape's body.
    size_t pos = 0;
    record head;
    uint64_t left = 0;  // repeats of head not yet taken
    int64_t time_us = 0;
    int answers_since_turn = 0;
    int level = 0;
    bool stopped = false;
    bool failed = false;
    std::map<std::string, memory_file> files;  // the tape's copy of each file, from its first open
    std::vector<open_memory_file> open_files;
};

mode the_mode = mode::off;
recorder rec;
player play;

// --- recording ------------------------------------------------------------------------------

void stop_recording_on_fault(const char* what) {
    // The game plays on with live answers. As this closes the file and switches the mode off, code
    // that may have come through here must look at the_mode again before it touches rec.file.
    std::fprintf(stderr, "tape %s: %s; the recording stops here\n", rec.path.c_str(), what);
    rec.stream.stop();
    std::fclose(rec.file);
    rec.file = nullptr;
    the_mode = mode::off;
}

void pack_encoded(flush f) {
    std::string out;
    // The compressor may keep its input back under flush::none, so out can be empty without a
    // fault.
    if (!rec.stream.put(rec.encoded, f, out)) {
        stop_recording_on_fault("cannot be compressed");
        return;
    }
    rec.encoded.clear();
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), rec.file) != out.size())
        stop_recording_on_fault("cannot be written");
}

// May end the recording, since a full buffer is packed from here.
void emit_pending() {
    if (!rec.has_pending) return;
    encode(rec.pending, rec.encoded);
    rec.has_pending = false;
    if (rec.encoded.size() >= pack_threshold) pack_encoded(flush::none);
}

// Folds a run of equal answers: three in a row leave one record whose repeats was raised twice.
// Any record between them, a pointer move for instance, breaks the run.
void put_record(record r) {
    if (rec.has_pending && rec.pending.same_answer(r)) {
        ++rec.pending.repeats;
        return;
    }
    emit_pending();
    rec.pending = std::move(r);
    rec.has_pending = true;
}

void put_values(channel c, const values& v) {
    record r;
    r.what = c;
    r.values = v;
    put_record(std::move(r));
}

// Everything written so far reaches the file as a whole stream up to here.
void flush_recording() {
    // The pending record has to be encoded before the pack or it would miss this flush. Encoding
    // it can itself pack and fail, which is why the mode is checked after it and again before
    // fflush.
    emit_pending();
    if (the_mode != mode::recording) return;
    pack_encoded(flush::sync);
    if (the_mode == mode::recording && std::fflush(rec.file) != 0)
        stop_recording_on_fault("cannot be written");
}

// The file's contents as the game first finds them, or its absence.
void note_file_contents(const char* name) {
    // Later opens need no new snapshot: the replay keeps its own copy and applies the game's
    // writes to it.
    if (!rec.files_seen.insert(name).second) return;
    record r;
    r.what = channel::file_contents;
    r.text = name;
    if (const file_handle f = os::file_open(name, file_mode::read)) {
        r.values[0] = 1;
        char chunk[max_file_snapshot];
        size_t n;
        // Short reads add up until the limit or a read of nothing. After 200 bytes the next read
        // asks for at most 60, and the size test comes first so that the subtraction cannot wrap.
        while (r.bytes.size() < max_file_snapshot &&
               (n = os::file_read(f, chunk, max_file_snapshot - r.bytes.size())) > 0)
            r.bytes.append(chunk, n);
        os::file_close(f);
    }
    put_record(std::move(r));
}

// --- replaying ------------------------------------------------------------------------------

std::string where() {
    char text[96];
    std::snprintf(text, sizeof text, "at level %d, %.1f s into the game", play.level,
                  double(play.time_us) / double(us_per_second));
    return text;
}

std::string made_by() { return printable(play.tape.head.version) + ", this is " + program_version(); }

[[noreturn]] void fail(const std::string& what) {
    // Set before the exit, so that finish passes the bad-tape status through and doesn't check the
    // rest of the tape.
    play.failed = true;
    std::fprintf(stderr, "tape %s: %s\n", play.path.c_str(), what.c_str());
    exit_program(status_bad_tape);
}

[[noreturn]] void ran_out() {
    if (play.tape.cut_short)
        fail("the tape stops " + where() + ": its recording was cut short there");
    fail("the game asks for more than the tape holds, " + where() + ": the tape was made by " +
         made_by());
}

// The next record's first repeat, or false at the end of the tape.
bool load_head() {
    // Calling this again while repeats are left changes nothing, so callers can use it to look at
    // the head without taking it.
    if (play.left > 0) return true;
    // Whatever decode reports other than a record counts as the end of the tape, with left staying
    // 0.
    const decoded d = decode(play.tape.body, play.pos, play.head);
    if (d != decoded::record) return false;
    play.left = play.head.repeats;
    return true;
}

void apply_pointer(const record& r) {
    pc().mouse.x = int16_t(r.values[0]);
    pc().mouse.y = int16_t(r.values[1]);
}

// The window or the page sees to the viewer's keys now and then, also while the tape answers
// without a wait.
void give_viewer_a_turn() {
    // A long run of answers without a time note pumps at the 4096th; time notes and idle waits
    // start the count again.
    if (++play.answers_since_turn < answers_between_turns) return;
    play.answers_since_turn = 0;
    backend::pump();
}

// Takes the head's next repeat for channel c. The pointer's moves and the idle waits made within
// a service come before its answer: they are played on the way, a folded run of them at once.
const record& take_record(channel c) {
    if (play.failed) exit_program(status_bad_tape);
    give_viewer_a_turn();
    for (;;) {
        if (!load_head()) ran_out();
        const channel h = play.head.what;
        // The asked channel is compared first, so the rules for passing over records below apply
        // only to other channels. Each of those sets left to 0, which makes the next load_head
        // decode a new record.
        if (h == c) {
            --play.left;
            if (is_time_note(c)) {
                play.time_us = saturating_add(play.time_us, play.head.values[0]);
                play.answers_since_turn = 0;
            }
            // The reference is to play.head, which the next decoded record overwrites: callers
            // must copy what they need before anything else is taken.
            return play.head;
        }
        if (h == channel::pointer) {
            play.left = 0;
            apply_pointer(play.head);
        } else if (h == channel::idle && !is_time_note(c)) {
            // Five idle notes of 16,000 us left in the head move the time on by 80,000 us in one
            // step. When the game itself asks for a time note, an idle record is not passed over
            // but is a mismatch.
            play.time_us = saturating_add(
                play.time_us, saturating_mul(play.head.values[0], int64_t(play.left)));
            play.left = 0;
            play.answers_since_turn = 0;
            backend::replay_idle(play.time_us);
        } else if (h == channel::end) {
            play.left = 0;
            // The recorded run was ended here by its machine (its script ran out, its window was
            // closed): this one ends there too, as a game does. A game that ended by itself
            // asked no more.
            if (play.head.values[1] != 0) exit_program(replay_status);
            ran_out();
        } else {
            fail(std::string("the game asks for ") + shape_of(c).name + " where the tape holds " +
                 shape_of(h).name + ", " + where() + ": the tape was made by " + made_by());
        }
    }
}

memory_file& private_file(const std::string& name) { return play.files[name]; }

bool closed(const open_memory_file& o) { return !o.open; }

open_memory_file* open_private(file_handle f) {
    open_memory_file* o = os::slot_of(play.open_files, f.id);
    // An unknown handle and a closed one look the same to callers: reads give 0 bytes, and writes
    // and closes touch no file.
    return o == nullptr || closed(*o) ? nullptr : o;
}

bool take_outcome(channel c) { return take_record(c).values[0] != 0; }

// The tape's bytes, from a file, a pipe or a device alike: never more than a tape may hold.
bool read_bounded(const std::string& path, std::string& bytes, std::string& error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot be read";
        return false;
    }
    std::vector<char> chunk(read_chunk);
    size_t n = 0;
    // Keeping one byte past the limit tells a tape of exactly the limit from a larger one. With
    // room for 10 more bytes and a full chunk read, 11 are appended and the loop ends.
    while (bytes.size() <= max_tape_bytes && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
        bytes.append(chunk.data(), std::min(n, max_tape_bytes + 1 - bytes.size()));
    // Once the limit is passed, the size is the fault reported, even if the stream failed too.
    const bool failed = std::ferror(in) != 0 && bytes.size() <= max_tape_bytes;
    std::fclose(in);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    if (bytes.size() > max_tape_bytes) {
        error = "it is larger than " + std::to_string(max_tape_bytes >> 20) + " MiB, far past any game's tape";
        return false;
    }
    return true;
}

}  // namespace

mode current() { return the_mode; }

bool start_recording(const std::string& path, std::string& error) {
    // Sets the service and nesting counts to zero, so it must run while no in_service or nesting
    // object is alive.
    rec = recorder{};
    rec.path = path;
    switch (os::claim_output(path.c_str(), std::string(magic) + " ", rec.file)) {
        case os::claimed::open: break;
        case os::claimed::busy: error = "another game is being recorded on it"; return false;
        case os::claimed::not_ours: error = "holds something other than a tape, which is left as it is"; return false;
        case os::claimed::failed: error = "cannot create the tape"; return false;
    }
    if (!rec.stream.start()) {
        std::fclose(rec.file);
        error = "cannot start compressing the tape";
        return false;
    }
    header h;
    h.version = program_version();
    h.start = utc_text(backend::clock_seconds());
    const std::string text = header_text(h);
    // The header goes to the file directly, ahead of the compressed body and not through the
    // stream.
    if (std::fwrite(text.data(), 1, text.size(), rec.file) != text.size()) {
        rec.stream.stop();
        std::fclose(rec.file);
        error = "cannot write the tape";
        return false;
    }
    rec.last_note_us = backend::elapsed_us();
    // The starting position is not written down; only a move away from it makes a pointer record.
    rec.pointer = pointer_now();
    // The mode must be set before the flush, which packs nothing unless a recording is on. The
    // flush puts the header in the file before the game's first answer.
    the_mode = mode::recording;
    flush_recording();
    return true;
}

bool start_replay(const std::string& path, std::string& error) {
    std::string bytes;
    // Reading comes before the reset, so a file that cannot be read leaves the player's state as
    // it was.
    if (!read_bounded(path, bytes, error)) return false;
    play = player{};
    play.path = path;
    if (auto e = read_tape(bytes, play.tape)) {
        error = *e;
        return false;
    }
    the_mode = mode::replaying;
    backend::watch_replay();
    return true;
}

void note_exit(int status) {
    // The first call wins: when the exit service has noted the end, the call from finish adds no
    // second one.
    if (the_mode != mode::recording || rec.ended) return;
    rec.ended = true;
    // The count has to be read while the services' guards still stand. An exit from inside a
    // waiting service stores 1, one from the game's own code 0.
    put_values(channel::end, {status, rec.services > 0});
}

int finish(int status) {
    if (the_mode == mode::recording) {
        note_exit(status);
        emit_pending();
        if (the_mode == mode::recording) pack_encoded(flush::finish);
        if (the_mode == mode::recording) {
            rec.stream.stop();
            // Closing writes out what stdio still buffers, so a full disk may show only here. It
            // is reported, but the exit status stays the game's.
            if (std::fclose(rec.file) != 0)
                std::fprintf(stderr, "tape %s: cannot be written\n", rec.path.c_str());
            rec.file = nullptr;
        }
    } else if (the_mode == mode::replaying && !play.failed && !play.stopped) {
        while (load_head() && play.head.what == channel::pointer) play.left = 0;
        // Pointer moves after the last answer were dropped above, since no service asks for them.
        // A tape with nothing left passes, as load_head then gives false.
        if (load_head() && play.head.what != channel::end) {
            std::fprintf(stderr, "tape %s: the game ended %s, before the tape did: it was made by %s\n",
                         play.path.c_str(), where().c_str(), made_by().c_str());
            status = status_bad_tape;
        } else if (status == replay_status && load_head() &&
                   (play.head.values[1] != 0 || play.head.values[0] != status)) {
            // Reached only when the game ended by itself with status 1. An end record that
            // take_record met is already used up, so a run ended there is not compared again.
            std::fprintf(stderr, "tape %s: the game ended %s with status %d, where the tape's ended with %lld%s: it was made by %s\n",
                         play.path.c_str(), where().c_str(), status,
                         static_cast<long long>(play.head.values[0]),
                         play.head.values[1] != 0 ? " by its machine" : "", made_by().c_str());
            status = status_bad_tape;
        }
    }
    the_mode = mode::off;
    return status;
}

// Makes finish skip its check for unused tape; it does not end the game by itself.
void stop_watching() { play.stopped = true; }

in_service::in_service() { ++rec.services; }
in_service::~in_service() { --rec.services; }

namespace detail {

nesting::nesting() { ++rec.depth; }
nesting::~nesting() { --rec.depth; }

void put(channel c, const values& v) {
    // ask() leaves its nesting scope before it calls this, so the outer answer arrives at depth 0
    // and is written, while answers given inside live() arrive deeper and are dropped.
    if (rec.depth == 0) put_values(c, v);
}

values take(channel c) { return take_record(c).values; }

}  // namespace detail

bool open_display(std::string& reason) {
    if (the_mode == mode::replaying) {
        const record& r = take_record(channel::display_open);
        if (r.values[0] == 0) {
            // A recorded failure is given back without opening the real display.
            reason = printable(r.text);
            return false;
        }
        std::string why;
        if (!backend::display_open(why)) {
            std::fprintf(stderr, "tape %s: cannot show the replay: %s\n", play.path.c_str(), why.c_str());
            // The fault is the viewer's display, not the tape's: this keeps finish from reporting
            // the unused records and changing the status.
            play.stopped = true;
            exit_program(1);
        }
        return true;
    }
    const bool ok = backend::display_open(reason);
    if (the_mode == mode::recording) {
        record r;
        r.what = channel::display_open;
        r.values[0] = ok;
        if (!ok) r.text = reason.substr(0, 200);
        put_record(std::move(r));
    }
    return ok;
}

void before_wait(channel c) {
    // Taken before the backend waits, so replay_time_us() already gives the moment this wait has
    // to end at.
    if (the_mode == mode::replaying) take_record(c);
}

void after_wait(channel c) {
    if (the_mode != mode::recording) return;
    const int64_t now = backend::elapsed_us();
    // Counts from the previous note, not from the start of the wait, so the game's own working
    // time is included: notes at 1,000 and 17,500 us give 16,500. A clock that steps back gives 0.
    put_values(c, {std::max<int64_t>(0, now - rec.last_note_us)});
    rec.last_note_us = now;
    // After the note: a replay shows a move made during the wait once the wait is over.
    pointer_seen();
}

int64_t replay_time_us() { return play.time_us; }

void pointer_seen() {
    if (the_mode != mode::recording) return;
    const point p = pointer_now();
    if (p == rec.pointer) return;
    rec.pointer = p;
    // Goes past the depth check in put, so a move during a nested answer is written too, ahead of
    // the outer answer. That is why take_record plays pointer records on its way.
    put_values(channel::pointer, {p.x, p.y});
}

void catch_up_pointer() {
    if (the_mode != mode::replaying || play.failed) return;
    // Stops at the first record of another channel and leaves it untaken for take_record.
    while (load_head() && play.head.what == channel::pointer) {
        apply_pointer(play.head);
        play.left = 0;
    }
}

void level_start(int level) {
    if (the_mode == mode::recording) flush_recording();
    if (the_mode == mode::replaying) play.level = level;
}

// --- files ----------------------------------------------------------------------------------

file_handle file_open(const char* name, file_mode mode) {
    if (the_mode == mode::recording) {
        // Must come before the real open: creating the file first would have it noted as existing.
        // The replay takes the contents and then the outcome in this same order.
        note_file_contents(name);
        const file_handle f = os::file_open(name, mode);
        put_values(channel::file_open, {bool(f)});
        return f;
    }
    if (!play.files.contains(name)) {
        const record& r = take_record(channel::file_contents);
        if (r.text != name)
            fail("the game opens " + printable(name) + " where the tape holds " + printable(r.text) +
                 ", " + where());
        // Copies the record's bytes now, since taking the outcome below may replace the head.
        play.files[name] = {r.values[0] != 0, r.bytes};
    }
    if (!take_outcome(channel::file_open)) return {};
    memory_file& m = private_file(name);
    // create_new needs the file to be absent, the other modes need it to exist. The private copy
    // has to agree with the outcome on the tape.
    const bool opens = mode == file_mode::create_new ? !m.exists : m.exists;
    if (!opens) fail("the tape opens " + printable(name) + " where its copy cannot be, " + where());
    if (mode == file_mode::create_new) m = {true, {}};
    return {os::take_slot(play.open_files, open_memory_file{name, 0, true}, closed)};
}

size_t file_read(file_handle f, void* bytes, size_t size) {
    // Reads are not written down: the noted contents and the game's own writes are enough to give
    // them again.
    if (the_mode == mode::recording) return os::file_read(f, bytes, size);
    open_memory_file* o = open_private(f);
    if (o == nullptr) return 0;
    const std::string& c = private_file(o->name).contents;
    // With 260 bytes held, 200 read and 100 asked for, this gives 60. At or past the end it gives
    // 0, and the subtraction is not made.
    const size_t n = o->read_at < c.size() ? std::min(size, c.size() - o->read_at) : 0;
    std::copy_n(c.data() + o->read_at, n, static_cast<char*>(bytes));
    o->read_at += n;
    return n;
}

bool file_write(file_handle f, const void* bytes, size_t size) {
    if (the_mode == mode::recording) {
        const bool ok = os::file_write(f, bytes, size);
        put_values(channel::file_write, {ok});
        return ok;
    }
    // The outcome comes from the tape, so a write that failed in the recording fails again and
    // leaves the copy unchanged.
    if (!take_outcome(channel::file_write)) return false;
    if (open_memory_file* o = open_private(f))
        private_file(o->name).contents.append(static_cast<const char*>(bytes), size);
    return true;
}

bool file_replace(file_handle f, const void* bytes, size_t size) {
    if (the_mode == mode::recording) {
        const bool ok = os::file_replace(f, bytes, size);
        put_values(channel::file_replace, {ok});
        return ok;
    }
    if (!take_outcome(channel::file_replace)) return false;
    if (open_memory_file* o = open_private(f)) {
        std::string& c = private_file(o->name).contents;
        // Only the first size bytes are replaced: 26 bytes written over 260 keep the last 234. The
        // tail is saved first because assign discards it.
        const std::string tail = size < c.size() ? c.substr(size) : std::string();
        c.assign(static_cast<const char*>(bytes), size);
        c += tail;
    }
    return true;
}

void file_close(file_handle f) {
    if (the_mode == mode::recording) {
        os::file_close(f);
        return;
    }
    // Only the handle closes; the contents stay in play.files for the next open and for
    // replay_files.
    if (open_memory_file* o = open_private(f)) o->open = false;
}

std::map<std::string, std::string> replay_files() {
    std::map<std::string, std::string> left;
    for (const auto& [name, file] : play.files)
        if (file.exists) left.emplace(name, file.contents);
    return left;
}

}  // namespace machine::tape
