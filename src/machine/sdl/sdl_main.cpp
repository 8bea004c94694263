// The window machine's run of the program: its command line, the game until it exits, then SDL
// handed back.
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>

#include "machine/answers.h"
#include "machine/os/files.h"
#include "machine/os/terminal.h"
#include "machine/window/window_memory.h"
#include "machine/machine.h"
#include "machine/options.h"
#include "machine/devices/pc.h"
#include "machine/sdl/post.h"
#include "machine/sdl/window_options.h"
#include "machine/tape/format.h"
#include "zalke_version.h"

namespace {

// Runs one invocation from command line to exit status. The option table feeds both the parser and
// the usage text, and the ids declared here tie each parsed option to its case in the switch of
// run_program. That function settles everything that can be refused from the command line first,
// hands a post off without starting video, then goes through replay tape, video, live connection
// and recording before the game runs. The order matters: each stage can end the run with its own
// status, and later stages use what earlier ones set up.
enum option_id { fullscreen, windowed, scale, integer_scaling, record, replay, post, live, name, cacert };

using machine::window_options;
// The range is written out as words in scale_range and in the help of --scale, so changing either
// bound stops the build here until those texts are changed too.
static_assert(window_options::min_scale == 1 && window_options::max_scale == 8,
              "the usage and the error name the scale's range");
constexpr const char* scale_range = "a whole number from 1 to 8";

// An empty third field marks an option that takes no value; the switch in run_program reads
// g.value only for the others.
constexpr options::option table[] = {
    {fullscreen, "fullscreen", "", "start in full screen (Alt+Enter switches)"},
    {windowed, "window", "", "start in a window (the default)"},
    {scale, "scale", "N", "open the window at N times 640x480, 1 to 8 (default 2)"},
    {integer_scaling, "integer-scaling", "", "show each pixel as a whole block, with black borders"},
    {record, "record", "TAPE", "record the game on TAPE, to be watched again"},
    {replay, "replay", "TAPE", "watch the game TAPE holds (Space pauses, + and - change the speed)"},
    {post, "post", "URL", "post the recorded game TAPE to the hall of fame at URL, and stop"},
    {live, "live", "URL",
     "play live on the hall of fame at URL: its clock starts the game, each piece is sent as it is played, "
     "and the game is posted at its end (recorded on --record's TAPE, else live.ztape)"},
    {name, "name", "NAME", "with --post or --live, the name for a game that typed none into its table"},
    {cacert, "cacert", "FILE",
     "with --post or --live, trust the hall's certificate when an authority in FILE signed it (by default those "
     "SSL_CERT_FILE or CURL_CA_BUNDLE names, else the system's)"},
};

// Where the files are, in the words of the system the game runs on.
#ifdef _WIN32
#define ZALKE_FILES_TEXT                                                                       \
    "The top-ten table is kept in zalke.dat in the folder the game is started in: the one\n"   \
    "that holds zalke.exe when it is opened from there.\n"                                     \
    "The window opens as it was last left, kept in %APPDATA%\\zalke\\zalke.conf, unless an\n"   \
    "option says otherwise, and no larger than the desktop, whatever --scale asks.\n"
#else
// A macro and not a constant, because the program description below joins it to the exit statuses
// as adjacent string literals, which the compiler does only with literals.
#define ZALKE_FILES_TEXT                                                                       \
    "The top-ten table is kept in zalke.dat in the current directory. Started from the\n"      \
    "desktop menu, the game runs in ${XDG_DATA_HOME:-~/.local/share}/zalke/ and keeps it there.\n" \
    "The window opens as it was last left, kept in ${XDG_CONFIG_HOME:-~/.config}/zalke/zalke.conf,\n" \
    "unless an option says otherwise, and no larger than the desktop, whatever --scale asks.\n"
#endif

constexpr options::program program = {
    "zalke",
    "[--post URL TAPE]",
    0,
    1,
    "ORB of ZALKE, an early-1990s arcade shooter, in a window.",
    table,
    ZALKE_FILES_TEXT
    "\n"
    "Exit status:\n"
    " 0  for --help and --version\n"
    " 1  when the game ends (as it always has), a replayed one too, whatever its tape says\n"
    " 2  for a command line that cannot be run, or a tape that cannot be written\n"
    " 3  when no window can open here: no display (DISPLAY, WAYLAND_DISPLAY) or no video driver\n"
    " 4  for a tape that cannot be replayed, or whose game ends otherwise than replayed\n"
    " 0  for --post and --live, a game the hall ranked; its rank and address are printed\n"
    " 6  for --post and --live, a game the hall refused; its reason is printed\n"
    " 7  for --post and --live, a hall that cannot be reached or cannot take the game now: a later\n"
    "    post may pass\n"
    " 8  for --post and --live, a hall whose certificate is not trusted, or an address that is no hall's: it\n"
    "    will not pass as asked\n",
};

// The two versions can differ: SDL_VERSION fills in the one of the headers at compile time, while
// SDL_GetVersion asks the library loaded now. Neither needs SDL to be initialised, so this can run
// before any SDL start.
std::string version_text() {
    SDL_version compiled;
    SDL_version linked;
    SDL_VERSION(&compiled);
    SDL_GetVersion(&linked);
    const auto dotted = [](const SDL_version& v) {
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    };
    return std::string("zalke ") + zalke_version + " (" + zalke_game_version + ")\nSDL " + dotted(linked) +
           " (compiled with " + dotted(compiled) + ")\n";
}

// What the player can do about a window that cannot open, from what the environment names.
#ifdef _WIN32
std::string display_hint() {
    return "the desktop gave the game no window: start it from a desktop session, not a service";
}
#else
std::string display_hint() {
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set, here and in the message below.
    const bool named = (x11 && *x11) || (wayland && *wayland);
    if (!named)
        return "neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set: start the game in a desktop "
               "session, or set the one its display has";
    // With DISPLAY=:0 alone the text reads "the display named by DISPLAY=:0 cannot be opened";
    // with both set, " and " joins the two names.
    return std::string("the display named by ") + (x11 && *x11 ? "DISPLAY=" + std::string(x11) : "") +
           (x11 && *x11 && wayland && *wayland ? " and " : "") +
           (wayland && *wayland ? "WAYLAND_DISPLAY=" + std::string(wayland) : "") +
           " cannot be opened: is its server running, and open to this user?";
}
#endif

}  // namespace

namespace machine {

// The window offers no post of its own: zalke --post takes the name on its command line.
int run_program(int argc, char** argv, void (*game)(), const char* kept_file, bool (*)()) {
    const options::command_line line = options::parse(program, argc, argv);
    // A status here ends the run at once, before the remembered window is read or SDL is started.
    if (const auto status = options::answer(program, line, version_text())) return *status;
    // The window as the player left it, unless the command line says otherwise.
    window_options chosen;
    // With nothing remembered, width and height stay 0 and the window's size comes from scale.
    if (const auto remembered = window::load_remembered()) {
        chosen.fullscreen = remembered->fullscreen;
        chosen.width = remembered->width;
        chosen.height = remembered->height;
    }
    // These stay empty unless their option is given, and the tests below take empty to mean not
    // given.
    std::string record_path, replay_path, live_url;
    post_order order;
    // Options are applied in list order over the remembered window, so of --fullscreen and
    // --window the later one in the list holds.
    for (const options::given& g : line.options) {
        switch (g.id) {
            case fullscreen: chosen.fullscreen = true; break;
            case windowed: chosen.fullscreen = false; break;
            case scale:
                if (const auto n = options::whole_number(g.value, window_options::min_scale,
                                                         window_options::max_scale)) {
                    chosen.scale = *n;
                    // A remembered size is used in place of scale, so it has to be cleared for
                    // --scale to count: after a remembered 1280x960, --scale 3 leaves 0x0 and asks
                    // for 1920x1440.
                    chosen.width = chosen.height = 0;
                } else {
                    return options::refuse(program,
                                           options::invalid_argument("scale", g.value, scale_range));
                }
                break;
            case integer_scaling: chosen.integer_scaling = true; break;
            case record: record_path = g.value; break;
            case replay: replay_path = g.value; break;
            case post: order.url = g.value; break;
            case live: live_url = g.value; break;
            case name: order.name = g.value; break;
            case cacert: order.authorities = g.value; break;
        }
    }
    static_assert(status_posted == 0 && status_post_refused == 6 && status_post_failed == 7 &&
                      status_post_untrusted == 8,
                  "the usage names the post's statuses");
    static_assert(status_no_window == 3, "the usage names the status of a window that cannot open");
    // A post returns from here, so no window options are set and no video is started for it.
    if (!order.url.empty()) {
        if (line.operands.size() != 1) return options::refuse(program, "--post URL needs the TAPE to post");
        order.tape = line.operands[0];
        return post_tape(order);
    }
    if (!line.operands.empty()) return options::refuse(program, "a TAPE is given only to --post");
    // A run with --post has already returned, so only --live is left to give the name a use; the
    // same holds for --cacert.
    if (!order.name.empty() && live_url.empty()) return options::refuse(program, "--name goes with --post or --live");
    if (!order.authorities.empty() && live_url.empty())
        return options::refuse(program, "--cacert goes with --post or --live");
    if (!record_path.empty() && !replay_path.empty())
        return options::refuse(program, "--record and --replay cannot be given together");
    if (!live_url.empty() && !replay_path.empty())
        return options::refuse(program, "--live and --replay cannot be given together");
    // Comes after the two conflict checks: filled in earlier, it would have --live with --replay
    // refused as --record with --replay. From here on a live game is always a recorded one.
    if (!live_url.empty() && record_path.empty()) record_path = live_default_tape;
    set_window_options(chosen);

    // Tells SDL that the program has its own entry point; it has to come before SDL is
    // initialised.
    SDL_SetMainReady();
    std::string error;
    // The tape is taken up before video starts, so one that cannot be replayed is reported without
    // a window.
    if (!replay_path.empty() && !play_answers(replay_path, error)) {
        std::fprintf(stderr, "tape %s: %s\n", tape::printable(replay_path).c_str(), error.c_str());
        return status_bad_tape;
    }
    // Checked before recording begins, since the tape would otherwise be written where the top-ten
    // table is kept.
    if (!record_path.empty() && os::same_file(record_path.c_str(), kept_file)) {
        std::fprintf(stderr, "zalke: %s: is the top-ten table, %s: a tape needs a name of its own\n",
                     tape::printable(record_path).c_str(), kept_file);
        return options::status_usage;
    }
    // Before a tape is begun: a game that cannot be shown is not recorded.
    if (!start_video(error)) {
        os::write_fault("zalke: no window can open here: " + error + "\nzalke: " + display_hint() + "\n");
        os::finish_terminal();
        return status_no_window;
    }
    // Null means the game is not live; the recording, the start and the final status below all
    // depend on it.
    std::unique_ptr<live_sender> sender;
    if (!live_url.empty()) {
        order.url = live_url;
        order.tape = record_path;
        int status = 0;
        // Opened before the tape is begun, because the recording takes the hall's clock from the
        // sender. When no sender comes back, status holds the program's result.
        sender = open_live(order, status);
        if (!sender) return status;
    }
    // A live game records with the hall's clock, any other only when a path was given. Without a
    // path this is false as well, so the check below looks at the path too before calling it a
    // failure.
    const bool recording = sender ? record_live_answers(record_path, sender->hall_clock(), live_piece_us, error)
                                  : !record_path.empty() && record_answers(record_path, error);
    if (!record_path.empty() && !recording) {
        std::fprintf(stderr, "zalke: %s: %s\n", tape::printable(record_path).c_str(), error.c_str());
        return options::status_usage;
    }
    // Reached only once the live tape is being recorded, as a failure has returned above.
    if (sender) sender->start();
    // The status tested and returned below is the one finish_answers gives back, not the game's
    // own directly.
    const int status = finish_answers(run_until_exit(game));
    // Status 1 is the game's ordinary end; a replay that ends with another, such as 4 for a game
    // that departs from its tape, does not hold its last frame.
    if (!replay_path.empty() && status == 1) show_replay_end();
    // The window is closed while SDL is still up, so this stays ahead of SDL_Quit.
    close_window();
    SDL_Quit();
    os::finish_terminal();
    // A live game ends as a post does: the hall's answer is the program's.
    return sender ? sender->finish() : status;
}

}  // namespace machine
