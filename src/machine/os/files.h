// The platform's files as the machine's file service uses them: open, read, write, the atomic
// replace, close, and the lock shared with other programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace machine::os {

file_handle file_open(const char* name, file_mode mode);
size_t file_read(file_handle f, void* bytes, size_t size);
bool file_write(file_handle f, const void* bytes, size_t size);
bool file_replace(file_handle f, const void* bytes, size_t size);
void file_close(file_handle f);
lock_handle file_lock(const char* name);
void file_unlock(lock_handle lock);
// Closes whatever a run left open, so the next run starts with no file.
void files_power_on();
// Why the last file call that failed did, in the platform's words ("Permission denied").
std::string file_failure();

// Whether two names stand for one file, however each is written: the same file through any links,
// hard or symbolic; for a file not there yet, the same name in the same directory.
bool same_file(const char* a, const char* b);

// An output of the program's own (a tape being recorded), opened to be written from its start.
enum class claimed {
    open,         // out is the file, emptied, and locked until it is closed
    busy,         // another program is writing the file
    not_ours,     // the file holds something that does not begin with what the output begins with
    not_regular,  // a FIFO, device or directory, where what is written would not be kept
    failed,       // it cannot be made or written; file_failure says why
};
claimed claim_output(const char* name, std::string_view begins_with, std::FILE*& out);
// Whether an output claimed by claim_output, flushed, still holds all it was given (written
// bytes): no other program has removed it or cut it short.
bool output_kept(std::FILE* out, uint64_t written);

// An input read whole by name: a file, a pipe or a device, most bytes at most.
enum class stream_read {
    done,       // bytes holds it, or its first most bytes
    no_writer,  // a FIFO that no program opened to write within a moment, never waited on longer
    failed,     // it cannot be read; file_failure says why
};
stream_read read_stream(const char* name, size_t most, std::string& bytes);

// An output opened to be written from its start (a picture, a replay's file), made if missing;
// nullptr, with file_failure saying why, when it cannot be, at once for a FIFO no program reads.
std::FILE* open_output(const char* name);

}  // namespace machine::os
