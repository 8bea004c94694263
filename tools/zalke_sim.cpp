// zalke-sim: runs the game on the headless machine from a script of timed input, or from a tape.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "machine/answers.h"
#include "machine/headless/headless.h"
#include "machine/os/files.h"
#include "machine/options.h"
#include "machine/tape/format.h"
#include "shell/spine.h"
#include "sim_verify.h"
#include "topten/score_file.h"
#include "zalke_version.h"

namespace {

// Returned both for a script that cannot be read and for an output name that would land on an
// input. The assertions below tie these numbers to the usage text, which spells them out as plain
// prose and would otherwise drift unnoticed if a constant changed.
constexpr int status_bad_script = 2;
static_assert(headless::status_snapshot_failed == 5, "the usage names the snapshot's status");
static_assert(machine::status_bad_tape == 4, "the usage names the tape's status");
static_assert(status_bad_script == options::status_usage, "the usage names one status for both");
// 64 shifted left by 20 bits is 67108864 bytes. A script of exactly that size is still accepted,
// since only a larger one is refused.
constexpr size_t largest_script = size_t(64) << 20;
constexpr size_t script_chunk = 65536;

// Each id links a row of the table to its case in main's switch, so a new option needs an entry in
// all three places.
enum option_id {
    trace, record, replay, verify_tape, snap, snap_end, replay_files, gif, gif_from, gif_to, gif_scale
};

constexpr options::option table[] = {
    {trace, "trace", "", "write one line per game event to standard error"},
    {record, "record", "TAPE", "record the game on TAPE"},
    {replay, "replay", "TAPE", "replay the game TAPE holds, in place of a SCRIPT"},
    {verify_tape, "verify", "TAPE", "replay TAPE as a hall of fame does and write its game as JSON"},
    {snap, "snap", "MS:FILE", "write the screen at virtual millisecond MS as a PNG (repeatable)"},
    {snap_end, "snap-end", "FILE", "write the last screen shown before the run ends as a PNG"},
    {replay_files, "replay-files", "DIR", "write the replay's copy of each file the game left into DIR"},
    {gif, "gif", "FILE", "write the screens shown as an animated GIF"},
    {gif_from, "gif-from", "MS", "start the GIF at virtual millisecond MS"},
    {gif_to, "gif-to", "MS", "end the GIF at virtual millisecond MS"},
    {gif_scale, "gif-scale", "SHAPE", "4:3 (the default, 640x480 as in the window) or native (640x350)"},
};

constexpr options::program program = {
    "zalke-sim",
    "SCRIPT",
    0,
    1,
    "Run ORB of ZALKE on a virtual clock, driven by the timed input of SCRIPT or by a tape.",
    table,
    "The game reads and writes zalke.dat in the current directory; a replay works on the copy\n"
    "of the table its tape holds and never touches that file.\n"
    "\n"
    "Exit status:\n"
    " 0  for --help and --version, and --verify's game a hall ranks\n"
    " 1  when the game ends, a replayed one too, whatever its tape says\n"
    " 2  for a script that cannot be read, or a command line that cannot be run\n"
    " 3  when the script stops the run\n"
    " 4  for a tape that cannot be replayed, or whose game ends otherwise than replayed\n"
    " 5  when a snapshot, the GIF or a replay's file cannot be written\n"
    " 6  for --verify, a tape that replays to a game no hall ranks (0 for one it ranks); its\n"
    "    JSON line says why\n",
};

// An empty string stands for an option that was not given, and main tests for that throughout. A
// single-valued option given twice keeps its last value, while snaps collects every one.
struct run_options {
    bool trace = false;
    std::string record, replay, verify, gif, snap_end, replay_files;
    std::vector<headless::event> snaps;
    int64_t gif_from_ms = 0;
    // The largest moment milliseconds() accepts, so without --gif-to the range has no earlier end
    // and --gif-from alone can never be refused as coming after it.
    int64_t gif_to_ms = INT64_MAX / 1000;
    bool gif_native = false;
};

// A name or a script's words as the terminal shows them, never as control characters.
std::string shown(std::string_view text) { return machine::tape::printable(text); }

// A moment of the virtual clock, which counts in microseconds.
std::optional<int64_t> milliseconds(std::string_view text) {
    // The bound keeps a later multiplication by 1000 within int64_t: 9223372036854775 ms becomes
    // 9223372036854775000 us, which fits, while one millisecond more would overflow.
    return options::whole_number<int64_t>(text, 0, INT64_MAX / 1000);
}

// MS:FILE.png, a snapshot at that moment of the virtual clock.
std::optional<headless::event> snap_of(std::string_view arg) {
    // Only the first colon separates, so the file name may hold more of them: "1500:a:b.png" means
    // moment 1500 and file "a:b.png".
    const size_t colon = arg.find(':');
    // Refuses a missing colon and an empty file name; the part before the colon is left for
    // milliseconds() to judge.
    if (colon == std::string_view::npos || colon + 1 == arg.size()) return std::nullopt;
    const auto ms = milliseconds(arg.substr(0, colon));
    if (!ms) return std::nullopt;
    headless::event e;
    e.what = headless::event::kind::snap;
    e.time_ms = *ms;
    e.file = std::string(arg.substr(colon + 1));
    return e;
}

// Only a regular file is a script: a directory would read as an empty one, a FIFO or device could
// block or never end.
std::optional<headless::script> read_script(const std::string& path) {
    std::error_code error_code;
    std::ifstream in;
    // The type is asked before anything is opened, because merely opening a FIFO can block. The
    // overload with error_code reports a failure as a value instead of throwing.
    const std::filesystem::file_type type = std::filesystem::status(path, error_code).type();
    if (type == std::filesystem::file_type::regular) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        // errno is meaningful only where an open was tried, that is for a regular file. The other
        // cases take their reason from the type found, or from error_code when the status itself
        // could not be had.
        const std::string why = type == std::filesystem::file_type::regular ? std::strerror(errno)
                                : type == std::filesystem::file_type::not_found ? std::strerror(ENOENT)
                                : type == std::filesystem::file_type::directory ? "a directory"
                                : error_code ? error_code.message() : "not a regular file";
        std::cerr << "zalke-sim: " << shown(path) << ": cannot read the script: " << why << "\n";
        return std::nullopt;
    }
    std::string text;
    char chunk[script_chunk];
    // The last read usually comes up short and fails, yet still delivers bytes, which gcount()
    // catches. With 70000 bytes, the first read gives 65536, the second fails but gives 4464, and
    // the third gives none and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, size_t(in.gcount()));
        // Checked after each chunk, not at the end, so memory use stays within one chunk of the
        // limit even if the file grows while it is read.
        if (text.size() > largest_script) {
            std::cerr << "zalke-sim: " << shown(path) << ": the script is larger than "
                      << (largest_script >> 20) << " MiB\n";
            return std::nullopt;
        }
    }
    headless::parse_error error;
    auto script = headless::parse_script(text, error);
    if (!script)
        std::cerr << "zalke-sim: " << shown(path) << ":" << error.line << ": " << shown(error.message) << "\n";
    return script;
}

// The replay's copies of the files the game left, each under its own name in dir.
bool write_replay_files(const std::filesystem::path& dir) {
    // Stops at the first file that fails; those written before it stay in place.
    for (const auto& [name, contents] : machine::replay_files()) {
        const std::string path = (dir / name).string();
        std::FILE* out = machine::os::open_output(path.c_str());
        const bool written = out != nullptr && std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
        // The order of the tests matters. fclose must run for every opened file, even after a
        // short write, so it comes before the check of written. Its result counts too, because
        // buffered data may fail to reach the disk only at the close.
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            std::cerr << "zalke-sim: cannot write " << shown(path) << "\n";
            return false;
        }
    }
    return true;
}

// A file the run reads, which no output of the run may be written over.
struct input {
    std::string path;
    // Worded to follow "is the" in the refusal, as in "is the tape replayed".
    const char* what;
};

// The first output that is one of the inputs, through whatever name or link, said as the message
// that refuses the run.
std::optional<std::string> output_on_input(const std::vector<std::string>& outputs,
                                           const std::vector<input>& inputs) {
    for (const std::string& out : outputs)
        for (const input& in : inputs) {
            // Empty paths belong to options not given and are skipped before the files are
            // compared.
            if (out.empty() || in.path.empty() || !machine::os::same_file(out.c_str(), in.path.c_str()))
                continue;
            return shown(out) + ": is the " + in.what + ", " + shown(in.path) +
                   ": a tape, GIF, snapshot or replay's file needs a name of its own";
        }
    return std::nullopt;
}

}  // namespace

// The order protects the user's files: options are parsed, combinations checked, the script read
// and the outputs compared with the inputs before any recording, GIF or snapshot is set up. Only
// then is the machine configured and the game run.
int main(int argc, char** argv) {
    const options::command_line line = options::parse(program, argc, argv);
    const std::string version =
        std::string("zalke-sim ") + zalke_version + " (" + zalke_game_version + ")\n";
    if (const auto status = options::answer(program, line, version)) return *status;
    run_options o;
    for (const options::given& g : line.options) {
        switch (g.id) {
            case trace: o.trace = true; break;
            case record: o.record = g.value; break;
            case replay: o.replay = g.value; break;
            case verify_tape: o.verify = g.value; break;
            case snap:
                if (const auto e = snap_of(g.value))
                    o.snaps.push_back(*e);
                else
                    return options::refuse(program,
                                           options::invalid_argument("snap", g.value, "MS:FILE"));
                break;
            case snap_end: o.snap_end = g.value; break;
            case replay_files: o.replay_files = g.value; break;
            case gif: o.gif = g.value; break;
            case gif_from:
            case gif_to:
                // Both targets are int64_t members, so the conditional yields the chosen field
                // itself and the assignment lands there.
                if (const auto ms = milliseconds(g.value))
                    (g.id == gif_from ? o.gif_from_ms : o.gif_to_ms) = *ms;
                else
                    return options::refuse(
                        program, options::invalid_argument(g.id == gif_from ? "gif-from" : "gif-to",
                                                           g.value, "a number of milliseconds"));
                break;
            case gif_scale:
                if (g.value != "4:3" && g.value != "native")
                    return options::refuse(
                        program, options::invalid_argument("gif-scale", g.value, "4:3 or native"));
                o.gif_native = g.value == "native";
                break;
        }
    }
    static_assert(verify::status_refused == 6, "the usage names the refusal's status");
    if (!o.verify.empty()) {
        if (!line.operands.empty() || !o.replay.empty() || !o.record.empty() || !o.gif.empty() ||
            o.trace || !o.snaps.empty() || !o.replay_files.empty())
            return options::refuse(program, "--verify TAPE takes no other option but --snap-end, and no SCRIPT");
        // This path returns before the general comparison further down, so it makes its own check
        // that the last screen will not overwrite the tape.
        if (const auto taken = output_on_input({o.snap_end}, {{o.verify, "tape verified"}})) {
            std::cerr << "zalke-sim: " << *taken << "\n";
            return status_bad_script;
        }
        // An empty script, since the game verified comes from the tape and no timed input belongs
        // to it.
        headless::configure(headless::script{});
        return verify::run(o.verify, o.snap_end);
    }
    // The two tests are equal exactly when both sources are missing or both are given, so one
    // comparison refuses either mistake.
    if (line.operands.empty() == o.replay.empty())
        return options::refuse(program, "give a SCRIPT or --replay TAPE, one of the two");
    if (!o.record.empty() && !o.replay.empty())
        return options::refuse(program, "--record and --replay cannot be given together");
    if (!o.replay_files.empty() && o.replay.empty())
        return options::refuse(program, "--replay-files needs --replay TAPE");
    // Equal moments pass; only a start later than the end is refused.
    if (o.gif_from_ms > o.gif_to_ms)
        return options::refuse(program, "--gif-from comes after --gif-to");

    headless::script script;
    if (!line.operands.empty()) {
        auto read = read_script(line.operands[0]);
        if (!read) return status_bad_script;
        script = std::move(*read);
    }
    // For a replay the script is still empty here, so its events are just the snapshots from the
    // command line.
    script.events.insert(script.events.end(), o.snaps.begin(), o.snaps.end());
    // Stability settles ties: script events were placed first, so at the same millisecond they
    // stay ahead of a --snap, and several snaps keep their command-line order. Events at 100 and
    // 300 with --snap 100:a.png run as 100, the snap, 300.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const auto& a, const auto& b) { return a.time_ms < b.time_ms; });
    std::vector<std::string> outputs = {o.record, o.gif, o.snap_end};
    // Joined the same way as in write_replay_files, so a DIR naming the current directory is
    // caught as the live top-ten table.
    if (!o.replay_files.empty())
        outputs.push_back((std::filesystem::path(o.replay_files) / score_file_name).string());
    // Runs over the merged events, so snapshots asked for by the script itself are checked as well
    // as those from --snap.
    for (const headless::event& e : script.events)
        if (e.what == headless::event::kind::snap) outputs.push_back(e.file);
    // The table counts as an input in a replay too, which keeps outputs off it even though the
    // replay uses the tape's copy.
    const std::vector<input> inputs = {{score_file_name, "top-ten table"},
                                       {o.replay, "tape replayed"},
                                       {line.operands.empty() ? "" : line.operands[0], "script"}};
    if (const auto taken = output_on_input(outputs, inputs)) {
        std::cerr << "zalke-sim: " << *taken << "\n";
        return status_bad_script;
    }
    headless::configure(script);

    if (!o.gif.empty() && !headless::record_gif(o.gif, o.gif_from_ms, o.gif_to_ms, o.gif_native)) {
        std::cerr << "zalke-sim: " << shown(o.gif) << ": cannot create the GIF\n";
        return status_bad_script;
    }
    std::string error;
    // Recording and replaying must be set up before the run starts. At most one of them happens,
    // as the pair was refused above.
    if (!o.record.empty() && !machine::record_answers(o.record, error)) {
        std::cerr << "zalke-sim: " << shown(o.record) << ": " << error << "\n";
        return status_bad_script;
    }
    if (!o.replay.empty() && !machine::play_answers(o.replay, error)) {
        std::cerr << "tape " << shown(o.replay) << ": " << error << "\n";
        return machine::status_bad_tape;
    }
    if (!o.snap_end.empty()) headless::snap_last_screen(o.snap_end);
    // finish_answers receives the run's status once the game has ended and has the last word on
    // it, which is how a replay that ends differently can report its own status.
    int status = machine::finish_answers(headless::run(start_program, o.trace));
    // The copies are written whatever status the run gave, and a failure here replaces that
    // status, even one about the tape.
    if (!o.replay_files.empty() && !write_replay_files(o.replay_files))
        status = headless::status_snapshot_failed;
    return status;
}
