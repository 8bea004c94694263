// Runs the tests in a scratch directory of their own, so no test touches the checkout's zalke.dat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/zalke-tests-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) return 2;
    std::filesystem::current_path(dir);
    const int status = RUN_ALL_TESTS();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return status;
}
