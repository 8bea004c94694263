// The emulated PC as the game and its layer call it: display, mouse driver, keyboard, clock,
// pace, console, files and exit.
//
// One interface over several backends (sdl/, web/, headless/), chosen at link time; what each
// backend supplies is in backend.h. Nothing here knows the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace machine {

inline constexpr int screen_width = 640;
inline constexpr int screen_height = 350;
inline constexpr int text_mode = 3;  // the BIOS mode at power-on: 80x25 colour text

// --- display ----------------------------------------------------------------------------------

// What the video BIOS's EGA information call and its data byte at 0040:0087 report.
struct adapter_report {
    uint8_t bl;       // memory code 0..3 (64..256 KB), or 10h when no EGA-class adapter answers
    uint8_t cl;       // display switch settings; low nibble 9 = enhanced colour display, 350 lines
    uint8_t info;     // bit 1: monochrome display attached, bit 3: adapter not the active display
};

// Brings up the 640x350 display (the graphics library's open); false with the platform's reason.
bool display_open(std::string& reason);
// Hands the display back (the graphics library's close).
void display_close();
// Video BIOS mode set: switches the mode and clears the display memory and the text cursor.
void video_set_mode(int mode);
// Graphics-controller port write (set/reset, enable set/reset, bit mask): kept for the driver.
void video_register_write(uint8_t index, uint8_t value);
// Video BIOS mode query: the mode last set (text_mode at start).
int video_mode();
// Video BIOS adapter classification, read by the layer's mode test.
adapter_report video_adapter();
// The 640x350 display memory, one colour number 0..15 per pixel, row after row, to read.
const uint8_t* display_memory();
// The same memory, to write the pixels of the rectangle left..right, top..bottom through (those off
// the screen are ignored) until the next present: the machine may keep the screen it last
// presented, saving a part only when it is about to be written.
uint8_t* display_area(int left, int top, int right, int bottom);
// The text cursor word of page 0 in the BIOS data area: column in the low byte, row in the high.
uint16_t video_cursor();
void video_set_cursor(uint16_t word);
// Video BIOS 0Ah: one character at the cursor from the 8x14 set; attribute bit 7 draws by XOR.
void video_write_char(uint8_t ch, uint8_t attribute);

// --- mouse driver (the services of interrupt 33h) -------------------------------------------

// Whether the driver's interrupt vector holds a driver (not empty, not a bare IRET).
bool mouse_installed();
// Service 0, reset: returns AX (FFFFh = -1 when installed, 0 otherwise) and the button count.
int16_t mouse_reset(int16_t& buttons);
// Video BIOS FAh: whether the driver offers the EGA register interface.
bool mouse_register_interface();
// Service 1Dh: the display page the pointer is drawn on.
void mouse_set_page(int16_t page);
// Register interface (video BIOS F1h): writes a graphics-controller register, keeping a copy.
void mouse_register_write(uint8_t index, uint8_t value);
// Services 1 and 2: raise towards 0 / lower the visibility counter; the pointer shows at 0.
void mouse_show();
void mouse_hide();

struct mouse_reading {
    int16_t x, y, buttons;  // buttons: bit 0 left, bit 1 right, bit 2 middle
};
// Service 3: position and button state.
mouse_reading mouse_position();
// Service 4: places the pointer (clamped to the ranges).
void mouse_set_position(int16_t x, int16_t y);

struct button_report {
    int16_t count, x, y;  // events since the last query of that button, position at the last one
};
// Services 5 and 6 for button 0 left, 1 right, 2 middle; each query clears that button's count.
button_report mouse_presses(int16_t button);
button_report mouse_releases(int16_t button);
// Services 7 and 8: the ranges the pointer is held to.
void mouse_xrange(int16_t min, int16_t max);
void mouse_yrange(int16_t min, int16_t max);
// Service 9: the pointer's screen and cursor masks (16 words each) and hot spot.
void mouse_pointer_shape(const uint16_t masks[32], int16_t hot_x, int16_t hot_y);

// --- keyboard (the keyboard BIOS buffer) ------------------------------------------------------

struct keystroke {
    uint8_t ch;    // character code, 0 for a key without one
    uint8_t scan;  // the key's PC scan code
};
// Service 01h: whether a keystroke is waiting (a poll; it removes nothing).
bool key_waiting();
// Service 00h: waits for a keystroke and removes it from the buffer.
keystroke key_read();

// --- clock ------------------------------------------------------------------------------------

struct calendar_date {
    int year, month, day;
};

// Current date and time as whole seconds since 1970 (signed 32-bit, as the game keeps it).
int32_t clock_seconds();
// Today's date.
calendar_date clock_date();

// --- pace and presentation --------------------------------------------------------------------

// Called at the end of each wave step: presents and waits for the next step deadline.
void pace_step();
// Called when a flash (shot, hit, explosion, beam) is on screen: presents and holds it.
void hold(int32_t microseconds);
// Called by every loop that waits for input, between its polls: sleeps until something is due.
void idle_wait();

// --- console ----------------------------------------------------------------------------------

// Writes text to standard output, visible at once.
void console_write(std::string_view text);
// Console read without echo, for the key waits outside the screens; -1 at the end of input.
int console_read_key();

// --- game progress --------------------------------------------------------------------------

// Called by the game at each level's start, after its bonus screen: a recording is made whole up
// to here, so that a game killed later replays to this level, and a replay names it in its messages.
void level_start(int level);

// --- simulator trace --------------------------------------------------------------------------

// Reports one game event ("level n=1 lives=10 score=0"); only the simulator records it.
void trace(std::string_view event_and_fields);

// --- files ----------------------------------------------------------------------------------

// A file opened through the machine; closed with file_close.
struct file_handle {
    int id = -1;
    explicit operator bool() const { return id >= 0; }
};

enum class file_mode {
    read,        // an existing file, for reading
    update,      // an existing file that may be written, for reading and replacing
    create_new,  // a file that does not exist yet, created empty for writing
};

// Opens a file by name; an empty handle when it cannot be opened in that mode.
file_handle file_open(const char* name, file_mode mode);
// Reads up to size bytes from where the last read ended (offset 0 at first); the count read.
size_t file_read(file_handle f, void* bytes, size_t size);
// Writes at the end of what has been written; whether all of it was.
bool file_write(file_handle f, const void* bytes, size_t size);
// Replaces an update file's first size bytes with these, keeping whatever lies beyond them and
// the file's owner, mode and links, so that a crash leaves either the old contents or the new.
// Where no new file can keep the owner or be made, the bytes are rewritten in the file itself,
// and a crash can leave them part old, part new. False, with the file as it was, when neither
// can be done (a file with other hard links is never written).
bool file_replace(file_handle f, const void* bytes, size_t size);
void file_close(file_handle f);

// An exclusive hold on a file's contents shared with other programs; released by file_unlock.
struct lock_handle {
    int id = -1;
    explicit operator bool() const { return id >= 0; }
};

// Locks the named file (existing or not) against other programs' locks on it, waiting while one
// holds it; a program that dies releases its lock. Empty when no lock can be had here at all.
lock_handle file_lock(const char* name);
// Releases a lock taken by file_lock.
void file_unlock(lock_handle lock);
// Tells the player on the error stream, once a run for each file, that the named file could
// not be kept and why its last failed call failed: "zalke: WHAT /dir/NAME: Permission denied".
// Nothing while a replay plays: its files are the tape's copies.
void report_file_failure(const char* what, const char* name);

// --- exit -------------------------------------------------------------------------------------

// Thrown by exit_program and caught by the program's main, so every exit unwinds the stack.
struct program_exit {
    int status;
};

// Ends the program with the status; never returns.
[[noreturn]] void exit_program(int status);

// --- program --------------------------------------------------------------------------------

// Called by main: runs the program on this machine until it exits, then hands the platform
// back; the status the process exits with. kept_file names the file the program keeps (the
// top-ten table), which no output of the machine's own, such as a tape, may take the place of.
// named tells, once the program has ended, whether its game typed a name of its own, which a
// machine that offers to post the game need not ask for.
int run_program(int argc, char** argv, void (*program)(), const char* kept_file, bool (*named)());

// --- power ------------------------------------------------------------------------------------

// Puts the devices at their state at power-on (the program's start, and each test's).
void power_on();

}  // namespace machine
