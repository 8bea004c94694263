// The PC's devices that every backend shares: display memory, text cursor, mouse driver, keyboard.
#pragma once

#include <array>
#include <cstdint>

#include "machine/machine.h"

namespace machine {

// The mouse driver's state, driven by the backend's input and queried through the services.
struct mouse_driver {
    bool installed = true;
    int16_t buttons_fitted = 2;
    int16_t visibility = -1;  // the pointer shows at 0
    int16_t x = 320, y = 175;
    int16_t xmin = 0, xmax = screen_width - 1, ymin = 0, ymax = screen_height - 1;
    int16_t button_state = 0;
    std::array<button_report, 3> presses{}, releases{};
    std::array<uint16_t, 32> masks{};
    int16_t hot_x = 0, hot_y = 0;
    std::array<uint8_t, 16> registers{};
    double pending_dx = 0.0;  // motion below one pixel, kept for the next move

    void reset();
    void clamp();
    // Relative horizontal motion in pixels, fractions kept.
    void move_by(double dx);
    // Absolute placement, clamped to the ranges.
    void move_to(int16_t new_x, int16_t new_y);
    void button_event(int button, bool down);
    bool pointer_visible() const { return visibility >= 0; }
};

// The keyboard BIOS buffer: fifteen keystrokes, as the BIOS ring holds; more are dropped.
struct keyboard_buffer {
    static constexpr int capacity = 15;
    std::array<keystroke, capacity> keys{};
    int head = 0, count = 0;
    int pending_scan = -1;  // second half of a console read of a key without a character

    bool push(keystroke k);
    bool empty() const { return count == 0; }
    keystroke pop();
    void clear();
};

struct pc_state {
    std::array<uint8_t, screen_width * screen_height> vram{};
    int mode = text_mode;
    uint16_t cursor = 0;
    mouse_driver mouse;
    keyboard_buffer keyboard;
};

// The one machine of the program.
pc_state& pc();

// The screen the display last presented, for a backend that wants it at the end without copying
// the display memory at each present: a piece of a row is saved only when it is first written
// after one.
// Keeping starts with a black screen presented, without the pointer, and outlives the power-on.
void keep_presented_screen();
// A present: the display memory and the pointer as they stand are what the player sees.
void screen_presented();
// The display memory and the mouse driver (its pointer) at the last present kept.
void last_presented(std::array<uint8_t, screen_width * screen_height>& memory, mouse_driver& mouse);
// Puts the shared devices back to power-on; machine::power_on calls it.
void pc_power_on();
// Runs a program until it exits through exit_program; returns the status it exited with.
int run_until_exit(void (*program)());

// The console read without echo over the keyboard buffer: a key without a character gives 0,
// then its scan code on the next call.
int console_key_from_keyboard();

}  // namespace machine
