// Fuzz target: any bytes as the body of a tape, played through the game on the headless machine.
// The bytes are made a whole tape (a header, and the zlib stream with its checksum) so that the
// fuzzer works on the records, not on a stream a mutation damages. The reader refuses what no PC
// answers; whatever it lets through, the game computes from without undefined behaviour, and the
// replay ends as a replay does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "machine/answers.h"
#include "machine/headless/headless.h"
#include "machine/tape/format.h"
#include "machine/zlib/zstream.h"
#include "shell/spine.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "replay_fuzz: %s\n", what);
    std::abort();
}

// The player reads tapes from files: each input is written to one of this process's own, removed
// as it exits.
const std::string& tape_path() {
    static const std::string path = [] {
        std::atexit([] { std::remove(tape_path().c_str()); });
        return (std::filesystem::temp_directory_path() / ("replay_fuzz-" + std::to_string(getpid()) + ".ztape"))
            .string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string tape = machine::tape::header_text({});
    machine::zlib::body_stream stream;
    require(stream.start() &&
                stream.put(std::string_view(reinterpret_cast<const char*>(data), size), machine::zlib::flush::finish,
                           tape),
            "cannot compress the body");
    std::FILE* f = std::fopen(tape_path().c_str(), "wb");
    require(f != nullptr && std::fwrite(tape.data(), 1, tape.size(), f) == tape.size() && std::fclose(f) == 0,
            "cannot write the tape");
    headless::configure(headless::script{});
    std::string error;
    if (!machine::play_answers(tape_path(), error, machine::tape_faults::kept)) {
        require(!error.empty(), "a tape refused without a reason");
        return 0;
    }
    const int status = machine::finish_answers(headless::run(start_program, false));
    const auto outcome = machine::last_replay();
    require(status == 1 || status == machine::status_bad_tape, "a replay that ended as no replay does");
    require((status == machine::status_bad_tape) == outcome.fault.has_value(), "a fault without its status");
    return 0;
}
