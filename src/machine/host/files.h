// The platform's files as the machine's file service uses them: open, read, write, the atomic
// replace, close, and the lock shared with other programs.
#pragma once

#include <cstddef>

#include "machine/machine.h"

namespace machine::host {

file_handle file_open(const char* name, file_mode mode);
size_t file_read(file_handle f, void* bytes, size_t size);
bool file_write(file_handle f, const void* bytes, size_t size);
bool file_replace(file_handle f, const void* bytes, size_t size);
void file_close(file_handle f);
lock_handle file_lock(const char* name);
void file_unlock(lock_handle lock);
// Closes whatever a run left open, so the next run starts with no file.
void files_power_on();

}  // namespace machine::host
