// The tape's recorder: writes the records it is given into a tape file as they come, compressed,
// holding the file locked against another recording. A fault in writing stops the recording and
// says so; the records given after it are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "machine/tape/format.h"
#include "machine/zlib/zstream.h"

namespace machine::tape {

using values = std::array<int64_t, max_values>;

class recorder {
public:
    recorder() = default;
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    // Starts a tape at path with its header, the recording started at start_seconds since 1970;
    // false with the reason when the file cannot be made, another recording holds it, or it holds
    // something other than a tape.
    bool start(const std::string& path, int64_t start_seconds, std::string& error);
    // Whether the records given now are written: started, and no fault has stopped it.
    bool on() const { return file_ != nullptr; }

    void put(channel c, const values& v);
    // The display's opening, and the reason it did not open.
    void put_display(bool opened, const std::string& reason);
    // The named file's contents as the game first finds them, or its absence; once for each name.
    void put_file_contents(const char* name);
    // The end of the run, once: status, and whether the machine ended it.
    void put_end(int status, bool by_machine);
    // Everything written so far reaches the file as a whole stream up to here, so that a program
    // killed later leaves a tape that replays up to this moment.
    void sync();
    // The end with status unless the run already has one, then the stream's end; the file closes.
    void finish(int status);

private:
    // Ends the stream and closes the file, after which nothing is written; false when the close
    // failed.
    bool close();
    void stop_on_fault(const std::string& what);
    void pack(zlib::flush f);
    // Everything written reaches the file, which must still hold it all; else the recording stops.
    void flush();
    void emit_pending();
    void put_record(record r);

    std::FILE* file_ = nullptr;
    uint64_t written_ = 0;  // the bytes given to the file
    std::string path_;
    zlib::body_stream stream_;
    std::string encoded_;
    record pending_;
    bool has_pending_ = false;
    bool ended_ = false;
    std::set<std::string> files_seen_;
};

}  // namespace machine::tape
