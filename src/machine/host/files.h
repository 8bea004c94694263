// The platform's files as the machine's file service uses them: open, read, write, the atomic
// replace, close.
#pragma once

#include <cstddef>

#include "machine/machine.h"

namespace machine::host {

file_handle file_open(const char* name, file_mode mode);
size_t file_read(file_handle f, void* bytes, size_t size);
bool file_write(file_handle f, const void* bytes, size_t size);
bool file_replace(file_handle f, const void* bytes, size_t size);
void file_close(file_handle f);
// Closes whatever a run left open, so the next run starts with no file.
void files_power_on();

}  // namespace machine::host
