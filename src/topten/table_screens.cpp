// The top-ten screens in cell text and the name entry that echoes into the new row.
#include "topten/table_screens.h"

#include <cstdio>
#include <cstring>

#include "core/game_state.h"
#include "core/quit.h"
#include "core/text_lines.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "machine/machine.h"
#include "topten/score_file.h"

namespace {

struct rectangle {
    int16_t colour, x1, x2, y1, y2;
};

// A dark grey frame around the black window of the rows, together the whole screen.
constexpr rectangle layout[] = {
    {8, 0, 639, 0, 110},
    {8, 0, 639, 280, 349},
    {8, 0, 150, 110, 280},
    {8, 490, 639, 110, 280},
    {0, 150, 490, 110, 280},
};

constexpr text_line new_entry_texts[] = {
    {3, 27, 11, "JOIN THE TOP TEN ELITE!", 23},
    {22, 29, 13, "Press any key to exit", 21},
    {5, 30, 13, "Enter Name Please:", 18},
};

constexpr text_line plain_texts[] = {
    {3, 28, 11, "O R B  O F  Z A L K E !", 23},
    {5, 30, 13, "Top Ten Honor Role", 18},
    {22, 29, 13, "Press any key to exit", 21},
};

constexpr int16_t first_row_line = 9;
constexpr int16_t row_column = 22;
constexpr int16_t name_column = 25;
constexpr int16_t row_shown = 35;  // all of the row text but its line feed
constexpr int16_t new_row_colour = 14;
constexpr int16_t other_row_colour = 4;
constexpr int16_t plain_row_colour = 12;
constexpr int16_t echo_colour = 14;

constexpr int key_enter = 13;
constexpr int key_backspace = 8;
constexpr int no_character = 0;  // a key without a character code; its scan code comes next
constexpr char line_feed = 10;
constexpr char unchanged_glyph = char(255);  // written in colour 0: the cell stays as it is
constexpr int end_of_input = -1;             // a console with no keys left ends the entry

// Rows give at most 37 characters and the zero; sized for any int place so no format can cut.
char row_text[48];
char echo_text[2];
char name_text[text_field_size];

// Opens the file and reads the table from it; a file that cannot be opened ends the game.
void open_table(table_file& file) {
    if (!file) {
        say_table_not_kept();
        quit_game();
    }
    read_table(file.get());
}

void draw_layout() {
    for (const rectangle& r : layout) {
        gx_setcolor(r.colour);
        gx_fillrect(r.x1, r.x2, r.y1, r.y2);
    }
}

void draw_row(int16_t i, int16_t colour) {
    char name[text_field_size];
    char date[text_field_size];
    field_text(score_table[i].name, name);
    field_text(score_table[i].date, date);
    std::memset(row_text, 0, sizeof row_text);
    std::snprintf(row_text, sizeof row_text, "%2d %-10s %10ld %10s\n", i + 1, name,
                  long(score_table[i].score), date);
    gx_setcolor(colour);
    gx_locate(int16_t(first_row_line + i), row_column);
    gx_text(row_text, row_shown);
}

// One character at a name place of the new row, drawn by XOR.
void echo(int16_t colour, int16_t place, char ch) {
    gx_setcolor(colour);
    gx_locate(int16_t(first_row_line + new_rank), int16_t(name_column + place));
    std::snprintf(echo_text, sizeof echo_text, "%c", ch);
    gx_text(echo_text, 1);
}

bool rank_in_table() { return new_rank >= 0 && new_rank < table_rows; }

}  // namespace

void show_new_table() {
    if (!rank_in_table()) quit_game();
    table_file file{score_file_name, machine::file_mode::read};
    open_table(file);
    draw_layout();
    for (const text_line& t : new_entry_texts) write_line(t);
    for (int16_t i = 0; i < table_rows; ++i)
        draw_row(i, i == new_rank ? new_row_colour : other_row_colour);
    file.reset();
}

void show_table() {
    {
        table_lock lock;
        table_file file{score_file_name, machine::file_mode::read};
        open_table(file);
    }
    draw_layout();
    for (const text_line& t : plain_texts) write_line(t);
    for (int16_t i = 0; i < table_rows; ++i) draw_row(i, plain_row_colour);
    trace_event("wait", {{"for", 0, "key"}});
    gx_waitkey();
    quit_game();
}

void enter_name() {
    if (!rank_in_table()) quit_game();
    score_record entry{};
    {
        table_lock lock;
        table_file file{score_file_name, machine::file_mode::update};
        open_table(file);
        entry = score_table[new_rank];
    }
    enter_name(entry);
}

// The table is read again once the name is complete, and the name goes into the row that holds
// the entry now; an entry pushed out of the table meanwhile keeps no name.
void enter_name(const score_record& entry) {
    std::memset(name_text, ' ', text_field_chars);
    name_text[text_field_chars] = '\0';
    if (!rank_in_table()) quit_game();
    int16_t i = 0;
    {
        table_lock lock;
        table_file file{score_file_name, machine::file_mode::update};
        if (!file) {
            say_table_not_kept();
            quit_game();
        }
    }

    trace_event("wait", {{"for", 0, "name"}});
    for (;;) {
        const int k = machine::console_read_key();
        if (k == key_enter || k == end_of_input) break;
        if (i >= text_field_chars) break;
        if (k == no_character) {
            // An arrow or function key is no part of a name: its scan code is read and dropped.
            machine::console_read_key();
            continue;
        }
        if (k == key_backspace) {
            if (i > 0) {
                i = int16_t(i - 1);
                echo(echo_colour, i, name_text[i]);
                name_text[i] = ' ';
            } else {
                echo(0, 0, unchanged_glyph);
                name_text[0] = ' ';
            }
        } else {
            name_text[i] = char(k);
            echo(echo_colour, i, char(k));
            i = int16_t(i + 1);
        }
    }

    for (char& c : name_text)
        if (c == line_feed) c = ' ';
    table_lock lock;
    table_file file{score_file_name, machine::file_mode::update};
    open_table(file);
    const int row = find_row(entry, new_rank);
    if (row < 0) quit_game();
    // The text up to its first zero; the field's bytes after it stay as they were.
    char* field = score_table[row].name;
    for (int j = 0; j < text_field_size; ++j) {
        field[j] = name_text[j];
        if (name_text[j] == '\0') break;
    }

    // A table that cannot be rewritten keeps the row with its blank name.
    rewrite_table(file.get());
    quit_game();
}

bool name_typed() {
    for (const char* c = name_text; c < name_text + text_field_size && *c != '\0'; ++c)
        if (*c != ' ') return true;
    return false;
}
