// The command-line reader: option tables against good and bad argument lists, the usage, the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine/options.h"
#include "sim_run.h"

#include "zalke_version.h"

namespace {

using request = options::command_line::request;

// The values count from 0 and appear as digits in the expected strings below, where "1=4;" means
// scale with the value 4. Reordering the names would break those strings.
enum id { fullscreen, scale, record, replay };

// A table shaped like the game's, with two options sharing a prefix.
constexpr options::option table[] = {
    {fullscreen, "fullscreen", "", "start in full screen"},
    {scale, "scale", "N", "window at N times the picture"},
    {record, "record", "FILE", "record the game"},
    {replay, "replay", "FILE", "replay a game"},
};
// The 0 and 1 are the fewest and the most operands accepted, so a line without SCRIPT is good and
// a second operand is an error.
constexpr options::program program = {"prog", "SCRIPT", 0, 1, "A test program.", table, "Notes.\n"};

// The program name goes in front because the parser expects it as the first argument, as main
// receives it. The vector is a copy, so the caller's row stays as it was.
options::command_line parse(std::vector<const char*> args) {
    args.insert(args.begin(), "prog");
    return options::parse(program, int(args.size()), args.data());
}

// Options come first in the order given, then operands in brackets. Where an operand stood among
// the options is lost: "--scale=4 s.txt --fullscreen" becomes "1=4;0=;[s.txt]".
std::string ids_and_values(const options::command_line& c) {
    std::string out;
    for (const options::given& g : c.options) out += std::to_string(g.id) + "=" + g.value + ";";
    for (const std::string& o : c.operands) out += "[" + o + "]";
    return out;
}

TEST(Options, GoodLinesGiveTheRowsValuesAndOperandsInOrder) {
    struct row {
        std::vector<const char*> args;
        request what;
        const char* got;
    };
    // A unique prefix is enough, as "--sc" for scale. An option that needs a value takes the next
    // argument even if it starts with dashes, "--" turns what follows into operands, and a lone
    // "-" is an operand. The first help or version request decides, so "--help --bogus" is still
    // help.
    const row rows[] = {
        {{}, request::run, ""},
        {{"--fullscreen", "--scale", "3"}, request::run, "0=;1=3;"},
        {{"--scale=4", "s.txt", "--fullscreen"}, request::run, "1=4;0=;[s.txt]"},
        {{"--scale="}, request::run, "1=;"},
        {{"--full", "--sc", "2"}, request::run, "0=;1=2;"},
        {{"--rec=a.tape"}, request::run, "2=a.tape;"},
        {{"--scale", "--fullscreen"}, request::run, "1=--fullscreen;"},
        {{"--", "--fullscreen"}, request::run, "[--fullscreen]"},
        {{"-"}, request::run, "[-]"},
        {{"--help", "--bogus"}, request::help, ""},
        {{"--he"}, request::help, ""},
        {{"--fullscreen", "--version", "--help"}, request::version, ""},
    };
    for (const row& r : rows) {
        const auto c = parse(r.args);
        // The first row has no arguments, so its first element must not be read.
        const std::string line = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(c.what, r.what) << line << " " << c.error;
        // Options and operands are compared only for lines that run; for help and version the
        // expected string is not used.
        if (r.what == request::run) {
            EXPECT_EQ(ids_and_values(c), r.got) << line;
        }
    }
}

TEST(Options, BadLinesNameWhatIsWrong) {
    struct row {
        std::vector<const char*> args;
        const char* error;
    };
    // "--re" fits both record and replay, so it is refused, while "--rec" above is accepted. The
    // last row mirrors the help case: an error that comes before "--help" wins.
    const row rows[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--scale"}, "option '--scale' requires an argument"},
        {{"--fullscreen=yes"}, "option '--fullscreen' doesn't allow an argument"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        {{"--re", "x"}, "option '--re' is ambiguous; possibilities: '--record' '--replay'"},
        {{"-f"}, "invalid option -- 'f'"},
        {{"a", "b"}, "extra operand 'b'"},
        {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
    };
    for (const row& r : rows) {
        const auto c = parse(r.args);
        EXPECT_EQ(c.what, request::error) << r.args[0];
        EXPECT_EQ(c.error, r.error) << r.args[0];
    }
    // This program requires its operand. It is parsed directly because the helper above is tied to
    // the table's own program, which accepts none.
    constexpr options::program needs_one = {"prog", "SCRIPT", 1, 1, "", table, ""};
    const char* alone[] = {"prog", "--fullscreen"};
    EXPECT_EQ(options::parse(needs_one, 2, alone).error, "missing SCRIPT operand");
}

TEST(Options, ErrorIsOneLineNamingTheProgramThenTheHint) {
    EXPECT_EQ(options::error_text(program, "unrecognized option '--bogus'"),
              "prog: unrecognized option '--bogus'\nTry 'prog --help' for more information.\n");
}

TEST(Options, UsageHasALinePerRowAndTheStandardOptionsInOneColumn) {
    // The descriptions line up two spaces after the longest entry, "--record=FILE" with 13
    // characters, so "--fullscreen" with 12 gets three. SCRIPT is printed without brackets even
    // though it may be left out.
    EXPECT_EQ(options::usage(program),
              "Usage: prog [OPTION]... SCRIPT\n"
              "A test program.\n"
              "\n"
              "      --fullscreen   start in full screen\n"
              "      --scale=N      window at N times the picture\n"
              "      --record=FILE  record the game\n"
              "      --replay=FILE  replay a game\n"
              "      --help         display this help and exit\n"
              "      --version      output version information and exit\n"
              "\n"
              "Notes.\n");
}

TEST(Options, WholeNumbersOnlyWithinTheRange) {
    struct row {
        const char* text;
        int want;  // -1: refused
    };
    // A leading zero is accepted and read as decimal, so "08" is 8. Signs, spaces and trailing
    // letters are refused, and so is a number too large for a 32-bit int.
    const row rows[] = {{"1", 1}, {"8", 8}, {"08", 8}, {"0", -1}, {"9", -1},     {"", -1},
                        {"-1", -1}, {"+2", -1}, {"2x", -1}, {" 2", -1}, {"99999999999", -1}};
    // A refusal is an empty optional, turned into -1 here; that cannot be mistaken for a result,
    // since the range is 1 to 8.
    for (const row& r : rows) EXPECT_EQ(options::whole_number(r.text, 1, 8).value_or(-1), r.want) << r.text;
}

struct run_result {
    int status;
    std::string out, err;
};

// Runs zalke-sim with the arguments, standard output and error apart.
run_result run_sim(const std::string& args) {
    const std::filesystem::path dir = test::scratch();
    const test::sim_run run = test::sim(dir, args);
    // Standard output is read back from the file in the run's own directory, so this must come
    // after the run; standard error arrives in the result.
    return {run.status, test::read_file(dir / "stdout.txt"), run.err};
}

TEST(Options, SimulatorAnswersHelpVersionAndABadOption) {
    const run_result help = run_sim("--help");
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: zalke-sim [OPTION]... SCRIPT\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--trace"), std::string::npos);
    EXPECT_NE(help.out.find("zalke.dat"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const run_result version = run_sim("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zalke-sim ") + zalke_version + " (ORB of ZALKE ver 1.3)\n");

    const run_result bogus = run_sim("--bogus script.txt");
    // A bad option gives status 2 and leaves standard output empty; the message and its hint go to
    // standard error alone.
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err,
              "zalke-sim: unrecognized option '--bogus'\nTry 'zalke-sim --help' for more information.\n");
}

}  // namespace
