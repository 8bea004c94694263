// The tape's recorder.
#include "machine/tape/recorder.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "machine/os/files.h"

namespace machine::tape {

namespace {

// Encoded records are compressed once this many have gathered, between the level flushes.
constexpr size_t pack_threshold = 256 * 1024;
// The longest reason a tape keeps for a display that did not open.
constexpr size_t longest_reason = 200;

}  // namespace

// Claims the file, starts the compressor, then writes the header. A failure after the claim closes
// the file, so on() stays false.
bool recorder::start(const std::string& path, int64_t start_seconds, std::string& error) {
    path_ = path;
    switch (os::claim_output(path.c_str(), std::string(magic) + " ", file_)) {
        case os::claimed::open: break;
        case os::claimed::busy: error = "another game is being recorded on it"; return false;
        case os::claimed::not_ours: error = "holds something other than a tape, which is left as it is"; return false;
        case os::claimed::not_regular: error = "is not a regular file, which a tape is recorded into"; return false;
        case os::claimed::failed: error = "cannot create the tape: " + os::file_failure(); return false;
    }
    if (!stream_.start()) {
        close();
        error = "cannot start compressing the tape";
        return false;
    }
    header h;
    h.version = program_version();
    h.start = utc_text(start_seconds);
    const std::string text = header_text(h);
    // The header goes to the file uncompressed, ahead of the packed records.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        // The message is built before close, which may change errno.
        error = std::string("cannot write the tape: ") + std::strerror(errno);
        close();
        return false;
    }
    written_ = text.size();
    sync();
    return true;
}

bool recorder::close() {
    stream_.stop();
    const bool closed = std::fclose(file_) == 0;
    // Cleared even when fclose fails, as the handle can't be used again. This is what turns on()
    // false.
    file_ = nullptr;
    return closed;
}

void recorder::stop_on_fault(const std::string& what) {
    std::fprintf(stderr, "tape %s: %s; the recording stops here\n", printable(path_).c_str(), what.c_str());
    close();
}

// May stop the recording, so callers test on() before they touch the file again. With flush::none
// the compressor may keep the input and give no output yet.
void recorder::pack(zlib::flush f) {
    std::string out;
    if (!stream_.put(encoded_, f, out)) {
        stop_on_fault("cannot be compressed");
        return;
    }
    encoded_.clear();
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file_) != out.size()) {
        stop_on_fault(std::string("cannot be written: ") + std::strerror(errno));
        return;
    }
    written_ += out.size();
}

void recorder::flush() {
    // The stdio buffer is emptied first, because written_ also counts bytes still waiting in it.
    if (std::fflush(file_) != 0)
        stop_on_fault(std::string("cannot be written: ") + std::strerror(errno));
    else if (!os::output_kept(file_, written_))
        stop_on_fault("was cut short or removed by another program");
}

void recorder::emit_pending() {
    if (!has_pending_) return;
    encode(pending_, encoded_);
    has_pending_ = false;
    if (encoded_.size() >= pack_threshold) pack(zlib::flush::none);
}

void recorder::put_record(record r) {
    // Equal answers in a row fold into one record: the same answer three times raises repeats
    // twice, and a different one sends the run to encoded_.
    if (has_pending_ && pending_.same_answer(r)) {
        ++pending_.repeats;
        return;
    }
    emit_pending();
    pending_ = std::move(r);
    has_pending_ = true;
}

void recorder::put(channel c, const values& v) {
    if (!on()) return;
    record r;
    r.what = c;
    r.values = v;
    put_record(std::move(r));
}

void recorder::put_display(bool opened, const std::string& reason) {
    if (!on()) return;
    record r;
    r.what = channel::display_open;
    r.values[0] = opened;
    if (!opened) r.text = reason.substr(0, longest_reason);
    put_record(std::move(r));
}

void recorder::put_file_contents(const char* name) {
    // on() is tested first, so a name is marked as seen only while recording.
    if (!on() || !files_seen_.insert(name).second) return;
    record r;
    r.what = channel::file_contents;
    r.text = name;
    // A file that doesn't open leaves values[0] at 0, which tells an absent file from an empty
    // one.
    if (const file_handle f = os::file_open(name, file_mode::read)) {
        r.values[0] = 1;
        char chunk[max_file_snapshot];
        size_t n;
        // A read may give less than asked: after 100 bytes the next asks for 160, until 260 are
        // held or a read gives none.
        while (r.bytes.size() < max_file_snapshot &&
               (n = os::file_read(f, chunk, max_file_snapshot - r.bytes.size())) > 0)
            r.bytes.append(chunk, n);
        os::file_close(f);
    }
    put_record(std::move(r));
}

void recorder::put_end(int status, bool by_machine) {
    // The first end wins: one noted with by_machine set isn't replaced by the one finish puts
    // later.
    if (!on() || ended_) return;
    ended_ = true;
    put(channel::end, {status, by_machine});
}

void recorder::sync() {
    if (!on()) return;
    emit_pending();
    // emit_pending may have packed and failed, which leaves no file to write to. It also ends the
    // current run, so an equal answer after a sync starts a new record.
    if (!on()) return;
    pack(zlib::flush::sync);
    if (on()) flush();
}

// The order matters: the end record is put, then encoded, then the stream is finished, and flush
// checks the file while it is still open. A second call returns early, since close has cleared
// file_.
void recorder::finish(int status) {
    put_end(status, false);
    if (!on()) return;
    emit_pending();
    if (on()) pack(zlib::flush::finish);
    if (on()) flush();
    if (!on()) return;
    if (!close()) std::fprintf(stderr, "tape %s: cannot be written: %s\n", printable(path_).c_str(), std::strerror(errno));
}

}  // namespace machine::tape
