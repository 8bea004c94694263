// The replay's private files.
#include "machine/tape/private_files.h"

#include <algorithm>
#include <utility>

#include "machine/os/slots.h"

namespace machine::tape {

void private_files::learn(const std::string& name, bool exists, std::string contents) {
    files_[name] = {exists, std::move(contents)};
}

// Turns a handle into its slot, or null when it has none or the slot is closed. A handle to a
// closed slot thus reads no bytes and changes nothing.
private_files::open_copy* private_files::opened(file_handle f) {
    open_copy* o = os::slot_of(open_, f.id);
    return o == nullptr || !o->open ? nullptr : o;
}

file_handle private_files::open(const std::string& name, file_mode mode) {
    // Indexing adds an absent copy for a name not yet learned, so knows() is true for it
    // afterwards even when the open fails.
    copy& c = files_[name];
    const bool opens = mode == file_mode::create_new ? !c.exists : c.exists;
    if (!opens) return {};
    if (mode == file_mode::create_new) c = {true, {}};
    return {os::take_slot(open_, open_copy{name, 0, true}, [](const open_copy& o) { return !o.open; })};
}

size_t private_files::read(file_handle f, void* bytes, size_t size) {
    open_copy* o = opened(f);
    if (o == nullptr) return 0;
    const std::string& c = files_[o->name].contents;
    // With 260 bytes and read_at at 200, a request for 100 gives 60 and the next one gives 0.
    const size_t n = o->read_at < c.size() ? std::min(size, c.size() - o->read_at) : 0;
    std::copy_n(c.data() + o->read_at, n, static_cast<char*>(bytes));
    o->read_at += n;
    return n;
}

void private_files::write(file_handle f, const void* bytes, size_t size) {
    if (open_copy* o = opened(f)) files_[o->name].contents.append(static_cast<const char*>(bytes), size);
}

void private_files::replace(file_handle f, const void* bytes, size_t size) {
    open_copy* o = opened(f);
    if (o == nullptr) return;
    // What lies beyond the bytes stays.
    std::string& c = files_[o->name].contents;
    // Works from the start whatever read_at is, and never shortens the copy: 10 bytes over 260
    // leave the last 250, while 300 bytes over 260 grow it to 300.
    c.replace(0, std::min(size, c.size()), static_cast<const char*>(bytes), size);
}

void private_files::close(file_handle f) {
    if (open_copy* o = opened(f)) o->open = false;
}

std::map<std::string, std::string> private_files::left() const {
    std::map<std::string, std::string> left;
    for (const auto& [name, file] : files_)
        if (file.exists) left.emplace(name, file.contents);
    return left;
}

}  // namespace machine::tape
