// The recording answers.
#include "machine/answers/recording.h"

#include <algorithm>

#include "machine/answers/packing.h"
#include "machine/backend.h"
#include "machine/devices/pc.h"

namespace machine {

using tape::channel;

namespace {

// Counts an answer as under way while it is being given.
class giving {
public:
    explicit giving(int& depth) : depth_(depth) { ++depth_; }
    // Runs however the scope is left, so the depth is right again even after an exception.
    ~giving() { --depth_; }
    giving(const giving&) = delete;
    giving& operator=(const giving&) = delete;

private:
    int& depth_;
};

}  // namespace

// Gets the live answer and puts it on the tape, but only for the outermost question. A hall's
// clock_date calls clock_seconds, which comes back here: the depth goes 1, 2, then 1, so the
// seconds are not written; back at 0, the date is. One question thus leaves one answer, which is
// what a replay takes for it.
template <class T, class F>
T recording_answers::written(channel c, F live) {
    T v;
    {
        // Its block closes before the depth is tested; were it still alive there, the outermost
        // answer would see 1 and not be written.
        const giving answer(depth_);
        // Called just once, because some queries use up what they report: asking mouse_presses
        // again would find the count emptied.
        v = live();
    }
    if (depth_ == 0) tape_.put(c, tape::pack(v));
    return v;
}

bool recording_answers::start(const std::string& path, std::string& error) {
    if (!tape_.start(path, backend::clock_seconds(), error)) return false;
    // Waits are noted as differences, so the first one counts from here and leaves out the time
    // before the tape was opened.
    last_note_us_ = last_sync_us_ = backend::elapsed_us();
    pointer_x_ = pc().mouse.x;
    pointer_y_ = pc().mouse.y;
    return true;
}

bool recording_answers::display_open(std::string& reason) {
    // Does not go through written, since the reason's text has to go on the tape with the result.
    const bool opened = live_answers::display_open(reason);
    tape_.put_display(opened, reason);
    return opened;
}

adapter_report recording_answers::adapter() {
    return written<adapter_report>(channel::adapter, [this] { return live_answers::adapter(); });
}

int64_t recording_answers::clock_seconds() {
    return written<int64_t>(channel::clock_seconds, [this] { return live_answers::clock_seconds(); });
}

calendar_date recording_answers::clock_date() {
    return written<calendar_date>(channel::clock_date, [this] { return live_answers::clock_date(); });
}

bool recording_answers::mouse_installed() {
    return written<bool>(channel::mouse_installed, [this] { return live_answers::mouse_installed(); });
}

driver_reset recording_answers::mouse_reset(int16_t buttons) {
    return written<driver_reset>(channel::mouse_reset, [&] { return live_answers::mouse_reset(buttons); });
}

bool recording_answers::mouse_register_interface() {
    return written<bool>(channel::mouse_register_interface,
                         [this] { return live_answers::mouse_register_interface(); });
}

void recording_answers::input_delivered() {
    if (!tape_.on()) return;
    const mouse_driver& m = pc().mouse;
    // Compared with the last position noted, so a delivery that left the pointer in place adds
    // nothing to the tape.
    if (m.x == pointer_x_ && m.y == pointer_y_) return;
    pointer_x_ = m.x;
    pointer_y_ = m.y;
    tape_.put(channel::pointer, {m.x, m.y});
}

mouse_reading recording_answers::mouse_position() {
    return written<mouse_reading>(channel::mouse_position, [this] { return live_answers::mouse_position(); });
}

button_report recording_answers::mouse_presses(int16_t button) {
    return written<button_report>(channel::mouse_presses, [&] { return live_answers::mouse_presses(button); });
}

button_report recording_answers::mouse_releases(int16_t button) {
    return written<button_report>(channel::mouse_releases,
                                  [&] { return live_answers::mouse_releases(button); });
}

bool recording_answers::key_waiting() {
    return written<bool>(channel::key_waiting, [this] { return live_answers::key_waiting(); });
}

keystroke recording_answers::key_read() {
    // Pointer moves noted while this waits do not look at depth_, so they reach the tape ahead of
    // the key, where a replay meets them first.
    return written<keystroke>(channel::key_read, [this] { return live_answers::key_read(); });
}

int recording_answers::console_key() {
    return written<int>(channel::console_key, [this] { return live_answers::console_key(); });
}

void recording_answers::note_wait(channel c) {
    if (!tape_.on()) return;
    const int64_t now = backend::elapsed_us();
    // Measured from the last note, not from the start of this wait, so the game's own working time
    // is included and the notes add up to the running time. Notes at 1,000 and 17,500 us give
    // 16,500; a clock that stepped back gives 0.
    tape_.put(c, {std::max<int64_t>(0, now - last_note_us_)});
    last_note_us_ = now;
    // Looked at only when a wait ends, so a piece may run over: with 1,000,000 us and waits ending
    // at 990,000 and 1,015,000, the second syncs, and the next is due from 2,015,000. Zero turns
    // this off.
    if (piece_us_ > 0 && now - last_sync_us_ >= piece_us_) {
        tape_.sync();
        last_sync_us_ = now;
    }
    // After the note: a replay shows a move made during the wait once the wait is over.
    input_delivered();
}

void recording_answers::step() {
    // The wait comes first, so that the note covers it.
    live_answers::step();
    note_wait(channel::step);
}

void recording_answers::hold(int32_t microseconds) {
    live_answers::hold(microseconds);
    note_wait(channel::hold);
}

void recording_answers::idle() {
    live_answers::idle();
    note_wait(channel::idle);
}

file_handle recording_answers::file_open(const char* name, file_mode mode) {
    // Taken before the live opening can change the file, so the tape holds what the game found. A
    // replay takes the two records in this same order.
    tape_.put_file_contents(name);
    const file_handle f = live_answers::file_open(name, mode);
    tape_.put(channel::file_open, {bool(f)});
    return f;
}

bool recording_answers::file_write(file_handle f, const void* bytes, size_t size) {
    const bool ok = live_answers::file_write(f, bytes, size);
    // Only the result is noted, not the bytes: in a replay the game supplies them again itself.
    tape_.put(channel::file_write, {ok});
    return ok;
}

bool recording_answers::file_replace(file_handle f, const void* bytes, size_t size) {
    const bool ok = live_answers::file_replace(f, bytes, size);
    tape_.put(channel::file_replace, {ok});
    return ok;
}

// last_sync_us_ is left alone, so the timed syncs keep their own count.
void recording_answers::level_start(int) { tape_.sync(); }

// by_machine goes along with the status because a replay has to end by itself where the machine,
// not the game, ended the run.
void recording_answers::exit_note(int status, bool by_machine) { tape_.put_end(status, by_machine); }

int recording_answers::finish(int status) {
    tape_.finish(status);
    // The game's own status stands, whatever came of closing the tape.
    return status;
}

}  // namespace machine
