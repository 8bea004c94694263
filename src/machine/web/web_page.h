// The page around the browser machine: its screen canvas, console, save folder and end message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace machine::web_page {

// Called when the display opens: finds the screen canvas and fits the picture to the page.
bool open_screen();
// Called at each present: draws the rectangles of the 640x350 RGBA pixels, count of them as
// x, y, w, h in turn, with the 4:3 sharp scaling, leaving the rest of the picture as it was.
void draw_screen(const uint32_t* rgba, const int* rects, int count);
// Called by a wait with nothing to do: sleeps until the next input (input_arrived), or for at
// most ms milliseconds when ms is not negative.
void wait_for_input(int ms);
// Called by the input callbacks: ends the current wait_for_input once the callback returns.
void input_arrived();
// Called for the program's console output: shows it over the screen and in the browser's log.
void write_console(std::string_view text);
// Called at the end of the program: whether every write of the save folder has reached storage.
bool saves_settled();
// Called when the browser ends the pointer lock: whether the page still has the focus.
bool has_focus();
// Called when the game reads typed text: on a touch screen the page brings up its text input.
void offer_text_input();
// Called by a wave's wait: whether the page is hidden (another tab, a minimised window).
bool hidden();
// Called as a wave's pause begins and ends: shows or hides the line that says so.
void show_paused(bool paused);
// Called by each present of a wait: whether the page keeps a frame log, as a test asks by setting
// window.zalkeFrameLog to an array before the program starts.
bool frames_logged();
// Called with the hash of the frame such a present showed: appended to the log in hex.
void log_frame(uint64_t hash);
// Called before the game: the hall's clock (UTC seconds) when the page opened a live game on it.
std::optional<int64_t> live_clock();
// Called once the live game's recording runs to path: the page sends its pieces as they come.
void live_started(const char* tape_path);
// Called at the end of the program: says the game is over and offers another game, and the
// game's tape at tape_path (in the page's memory) for download unless the path is empty; and
// to a hall that serves the page, asking first for a name when the game typed none (named).
void show_end(const char* tape_path, bool named);

}  // namespace machine::web_page
