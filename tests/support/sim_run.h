// Runs of the zalke-sim binary in a scratch directory of the test's own, and their files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh directory named after the running test: tests run side by side in one directory.
inline std::filesystem::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto dir = std::filesystem::absolute(std::filesystem::path("scratch") /
                                               info->test_suite_name() / info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct sim_run {
    int status;
    std::string err;  // standard error: the trace and any message
};

// zalke-sim with the arguments, in dir.
inline sim_run sim(const std::filesystem::path& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && " + ZALKE_SIM + " " + args +
                            " >stdout.txt 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), read_file(dir / "stderr.txt")};
}

}  // namespace test
