// Helpers of the top-ten tests: a fresh directory per test, file bytes built by hand, exits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "gfx/graphlib.h"
#include "machine/font8x14.h"
#include "topten/ranking.h"
#include "topten/score_file.h"

namespace topten_test {

using bytes = std::vector<uint8_t>;

// 26 bytes as the file holds a record: name, score least significant byte first, date; the
// places after each text are zero.
inline bytes record(const std::string& name, int32_t score, const std::string& date) {
    bytes r(26, 0);
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 11));
    const uint32_t s = uint32_t(score);
    r[11] = uint8_t(s);
    r[12] = uint8_t(s >> 8);
    r[13] = uint8_t(s >> 16);
    r[14] = uint8_t(s >> 24);
    std::memcpy(r.data() + 15, date.data(), std::min<size_t>(date.size(), 11));
    return r;
}

inline bytes default_row(int i) {
    static const int32_t scores[10] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                       10000,      1000,      100,      10,      1};
    return record("..........", scores[i], "  -  -    ");
}

inline bytes default_file() {
    bytes all;
    for (int i = 0; i < 10; ++i) {
        const bytes r = default_row(i);
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The default file with some rows replaced.
inline bytes default_file_with(std::initializer_list<std::pair<int, bytes>> rows) {
    bytes all = default_file();
    for (const auto& [i, r] : rows) std::copy(r.begin(), r.end(), all.begin() + 26 * i);
    return all;
}

inline bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Runs a routine that ends the program; the exit status, or -1 if it returned.
inline int exit_status_of(void (*routine)()) {
    try {
        routine();
    } catch (const machine::program_exit& e) {
        return e.status;
    }
    return -1;
}

// What a routine that ends the program wrote to standard error, with its exit status.
inline std::string error_output_of(void (*routine)(), int& status) {
    testing::internal::CaptureStderr();
    status = exit_status_of(routine);
    return testing::internal::GetCapturedStderr();
}

// The one line a game whose table cannot be kept here writes, for the reason given.
inline std::string not_kept_line(const std::string& reason) {
    return "zalke: cannot keep the top ten in " +
           (std::filesystem::current_path() / "zalke.dat").string() + ": " + reason + "\n";
}

inline std::vector<std::string> directory_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline bool traced(const std::string& event_line) {
    for (const std::string& line : headless::trace_lines()) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.substr(space + 1) == event_line) return true;
    }
    return false;
}

// Root ignores file permissions; this lowers that privilege for the test's lifetime so that a
// read-only file or directory refuses as it would for a player. Where it cannot (root without
// Linux's capabilities), lowered() is false and the test skips.
class without_file_override {
public:
#ifdef __linux__
    without_file_override() {
        if (syscall(SYS_capget, &header_, saved_.data()) != 0) return;
        auto lowered = saved_;
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = syscall(SYS_capset, &header_, lowered.data()) == 0;
    }
    ~without_file_override() {
        if (lowered_) syscall(SYS_capset, &header_, saved_.data());
    }
#else
    without_file_override() : lowered_(geteuid() != 0) {}
#endif
    without_file_override(const without_file_override&) = delete;
    without_file_override& operator=(const without_file_override&) = delete;
    bool lowered() const { return lowered_; }

private:
    bool lowered_ = false;
#ifdef __linux__
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
#endif
};

// Each test in a fresh directory of its own, the machine at power-on with the display open.
class in_fresh_directory : public testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        char pattern[] = "/tmp/zalke-topten-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir_);
    }
    // The machine at power-on on a script, with the display open in mode 16.
    void start(const std::string& script_text) {
        test::power_on(test::script_of(script_text));
        graphlib::open(graphlib::driver_ega, graphlib::mode_ega_hi, ".");
        gx_setmode(16);
    }

private:
    std::filesystem::path home_, dir_;
};

}  // namespace topten_test
