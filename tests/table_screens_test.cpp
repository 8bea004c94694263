// The top-ten screens pixel by pixel, and the name entry's editing, echo and stored name.
#include "topten/table_screens.h"

#include "topten_fixture.h"

namespace {

using namespace topten_test;

// A screen built from the layout's numbers and the font: rectangles, then glyphs in their colour
// over the uniform colour beneath.
struct screen {
    std::vector<uint8_t> px = std::vector<uint8_t>(640 * 350, 0);

    void fill(int x1, int x2, int y1, int y2, uint8_t c) {
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) px[y * 640 + x] = c;
    }
    void text(int row, int col, const std::string& s, uint8_t c) {
        for (size_t i = 0; i < s.size(); ++i)
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 8; ++x)
                    if (machine::font_8x14[uint8_t(s[i])][y] & (0x80 >> x))
                        px[(row * 14 + y) * 640 + (col + int(i)) * 8 + x] = c;
    }
};

screen framed() {
    screen s;
    s.fill(0, 639, 0, 110, 8);
    s.fill(0, 639, 280, 349, 8);
    s.fill(0, 150, 110, 280, 8);
    s.fill(490, 639, 110, 280, 8);
    s.fill(150, 490, 110, 280, 0);
    return s;
}

const std::string default_rows[10] = {
    " 1 .......... 1000000000   -  -    ", " 2 ..........  100000000   -  -    ",
    " 3 ..........   10000000   -  -    ", " 4 ..........    1000000   -  -    ",
    " 5 ..........     100000   -  -    ", " 6 ..........      10000   -  -    ",
    " 7 ..........       1000   -  -    ", " 8 ..........        100   -  -    ",
    " 9 ..........         10   -  -    ", "10 ..........          1   -  -    ",
};

int differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The pixels of text row `row` that differ from the expected screen, from character column
// `from` up to `to`: the other rows may show what the test does not build.
int row_differences(const std::vector<uint8_t>& shown, const screen& expected, int row, int from, int to) {
    int n = 0;
    for (int y = row * 14; y < (row + 1) * 14; ++y)
        for (int x = from * 8; x < to * 8; ++x) n += shown[y * 640 + x] != expected.px[y * 640 + x];
    return n;
}

std::vector<uint8_t> display() {
    const uint8_t* vram = machine::display_memory();
    return std::vector<uint8_t>(vram, vram + 640 * 350);
}

std::vector<uint8_t> snapshot(const std::string& file) {
    std::vector<uint8_t> px;
    EXPECT_TRUE(headless::read_snapshot(file, px)) << file;
    return px;
}

class TableScreens : public in_fresh_directory {};

TEST_F(TableScreens, PlainTableOfTheDefaultFile) {
    write_bytes("zalke.dat", default_file());
    start("50 snap plain.png\n100 key Space\n");
    EXPECT_EQ(exit_status_of(show_table), 1);
    screen expected = framed();
    expected.text(3, 28, "O R B  O F  Z A L K E !", 11);
    expected.text(5, 30, "Top Ten Honor Role", 13);
    expected.text(22, 29, "Press any key to exit", 13);
    for (int i = 0; i < 10; ++i) expected.text(9 + i, 22, default_rows[i], 12);
    EXPECT_EQ(differences(snapshot("plain.png"), expected.px), 0);
    EXPECT_TRUE(traced("wait for=key"));
    EXPECT_GE(headless::now_us(), 100'000) << "the screen waits for the key";
    EXPECT_EQ(read_bytes("zalke.dat"), default_file());
}

TEST_F(TableScreens, NewEntryTableHighlightsItsRowInYellow) {
    write_bytes("zalke.dat",
                default_file_with({{3, record("Zed       ", 1000001, "6-15-2026")}}));
    start("");
    new_rank = 3;
    show_new_table();
    screen expected = framed();
    expected.text(3, 27, "JOIN THE TOP TEN ELITE!", 11);
    expected.text(22, 29, "Press any key to exit", 13);
    expected.text(5, 30, "Enter Name Please:", 13);
    for (int i = 0; i < 10; ++i)
        if (i != 3) expected.text(9 + i, 22, default_rows[i], 4);
    expected.text(12, 22, " 4 Zed           1000001  6-15-2026", 14);
    EXPECT_EQ(differences(display(), expected.px), 0);
}

// Rows the file does not supply show as default rows; a field without a zero byte shows ten
// characters; an 11-character score pushes the date's last character out of the 35 shown.
TEST_F(TableScreens, ShortFileUnterminatedFieldsAndAWideScore) {
    write_bytes("zalke.dat", concat({record("NAMEWITHOUT", -1000000000, "DATEWITHOUT"),
                                     record("Bo", 42, "1-2-2025"), bytes(5, 'z')}));
    start("");
    new_rank = 1;
    show_new_table();
    screen expected = framed();
    expected.text(3, 27, "JOIN THE TOP TEN ELITE!", 11);
    expected.text(22, 29, "Press any key to exit", 13);
    expected.text(5, 30, "Enter Name Please:", 13);
    expected.text(9, 22, " 1 NAMEWITHOU -1000000000 DATEWITHO", 4);
    expected.text(10, 22, " 2 Bo                 42   1-2-2025", 14);
    for (int i = 2; i < 10; ++i) expected.text(9 + i, 22, default_rows[i], 4);
    EXPECT_EQ(differences(display(), expected.px), 0);
}

TEST_F(TableScreens, MissingFileEndsTheScreensWithoutDrawing) {
    start("100 key Space\n");
    new_rank = 0;
    EXPECT_EQ(exit_status_of(show_table), 1);
    EXPECT_FALSE(traced("wait for=key"));
    EXPECT_EQ(exit_status_of(enter_name), 1);
    EXPECT_FALSE(std::filesystem::exists("zalke.dat"));
}

// A score of 500 enters the default table in row 7 (text row 16); the keys then edit its name.
TEST_F(TableScreens, NameEntryEditsEchoesAndStores) {
    struct row {
        const char* what;
        std::vector<std::string> keys;  // the last one ends the entry
        std::string shown;              // the ten name places before the last key
        std::string stored;             // the 11 bytes of the name field
    };
    const std::string z(1, '\0');
    const std::string ten = "abcdefghij";
    const row rows[] = {
        {"Enter at once", {"Enter"}, "          ", "          " + z},
        {"typed", {"A", "n", "n", "Enter"}, "Ann       ", "Ann       " + z},
        {"Backspace at 0", {"Backspace", "Enter"}, "          ", "          " + z},
        {"Backspace at 0, then a key", {"Backspace", "x", "Enter"}, "x         ", "x         " + z},
        {"Backspace after characters", {"a", "b", "Backspace", "c", "Enter"}, "ac        ",
         "ac        " + z},
        {"Backspace to the start", {"a", "Backspace", "Backspace", "Enter"}, "          ",
         "          " + z},
        {"ten, then Backspace ends it", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                         "Backspace"}, ten, ten + z},
        {"ten, then any key ends it", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
         ten, ten + z},
        {"line feed", {"a", "Ctrl+Enter", "b", "Enter"}, "a\nb       ", "a b       " + z},
        {"Escape is a character", {"Esc", "q", "Enter"}, "\x1bq        ", "\x1bq        " + z},
        // A key without a character code reads as 0 and then its scan code; both are dropped.
        {"keys without a character", {"a", "b", "F1", "Up", "c", "Enter"}, "abc       ",
         "abc       " + z},
        {"Backspace after a key without a character", {"a", "Right", "Backspace", "Enter"},
         "          ", "          " + z},
        // Second halves that would read as Enter and Backspace.
        {"scan codes 13 and 8", {"a", "code 0 13", "code 0 8", "b", "Enter"}, "ab        ",
         "ab        " + z},
        {"key without a character at the tenth place",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "F1", "j", "k"}, ten, ten + z},
        {"ten, then a key without a character ends it",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "F1"}, ten, ten + z},
    };
    for (const row& r : rows) {
        write_bytes("zalke.dat", default_file());
        std::string script;
        int t = 100;
        for (size_t k = 0; k < r.keys.size(); ++k, t += 100) {
            if (k + 1 == r.keys.size()) script += std::to_string(t - 50) + " snap name.png\n";
            script += std::to_string(t) + " key " + r.keys[k] + "\n";
        }
        start(script);
        final_score = 500;
        ASSERT_EQ(exit_status_of(record_score), 1) << r.what;
        EXPECT_EQ(new_rank, 7);
        EXPECT_TRUE(traced("wait for=name")) << r.what;

        screen expected = framed();
        expected.text(16, 22, " 8 " + r.shown + "        500   1-1-2026", 14);
        const std::vector<uint8_t> shown = snapshot("name.png");
        ASSERT_FALSE(shown.empty()) << r.what;
        EXPECT_EQ(row_differences(shown, expected, 16, 22, 57), 0) << r.what;

        EXPECT_EQ(read_bytes("zalke.dat"),
                  default_file_with({{7, record(r.stored, 500, "1-1-2026")},
                                     {8, default_row(7)},
                                     {9, default_row(8)}}))
            << r.what;
        std::filesystem::remove("name.png");
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"zalke.dat"}) << r.what;
    }
}

// Keys without a character code change neither the screen nor the stored name: the same row,
// pixel for pixel, and the same 260 bytes as the three letters typed alone.
TEST_F(TableScreens, KeysWithoutACharacterLeaveNoTraceInTheName) {
    struct typed {
        std::vector<uint8_t> shown;
        bytes file;
    };
    const auto type = [this](const std::vector<std::string>& keys) {
        write_bytes("zalke.dat", default_file());
        std::string script;
        int t = 100;
        for (const std::string& k : keys) {
            script += std::to_string(t) + " key " + k + "\n";
            t += 100;
        }
        start(script + std::to_string(t - 50) + " snap name.png\n" + std::to_string(t) +
              " key Enter\n");
        final_score = 500;
        EXPECT_EQ(exit_status_of(record_score), 1);
        return typed{snapshot("name.png"), read_bytes("zalke.dat")};
    };
    const typed with = type({"A", "B", "F1", "Up", "C"});
    const typed without = type({"A", "B", "C"});
    ASSERT_EQ(with.shown.size(), size_t(640 * 350));
    EXPECT_EQ(differences(with.shown, without.shown), 0);
    screen expected = framed();
    expected.text(16, 22, " 8 ABC               500   1-1-2026", 14);
    EXPECT_EQ(row_differences(with.shown, expected, 16, 0, 80), 0) << "the new row shows ABC";
    const bytes stored = default_file_with({{7, record("ABC       ", 500, "1-1-2026")},
                                            {8, default_row(7)},
                                            {9, default_row(8)}});
    ASSERT_EQ(stored.size(), 260u);
    EXPECT_EQ(with.file, stored);
    EXPECT_EQ(without.file, stored);
}

// The name is written into the row the new entry took, with the rest of the file as it was.
TEST_F(TableScreens, NameEntryKeepsBytesBeyondTheTable) {
    const bytes tail = {9, 8, 7, 6, 5};
    write_bytes("zalke.dat", concat({default_file(), tail}));
    start("100 key Z\n200 key Enter\n");
    new_rank = 0;
    EXPECT_EQ(exit_status_of(enter_name), 1);
    EXPECT_EQ(read_bytes("zalke.dat"),
              concat({default_file_with({{0, record("Z         ", 1000000000, "  -  -    ")}}),
                      tail}));
}

// What a machine that posts the game is told of its name: typed, blank, or none entered at all.
TEST_F(TableScreens, NameTypedIsTheEntrysOwn) {
    struct row {
        const char* what;
        const char* keys;
        bool file;  // a table to enter the name into
        bool named;
    };
    const row rows[] = {
        {"a name", "100 key Z\n200 key Enter\n", true, true},
        {"Enter alone", "100 key Enter\n", true, false},
        {"spaces alone", "100 key Space\n200 key Space\n300 key Enter\n", true, false},
        {"a name typed over and erased", "100 key Z\n200 key Backspace\n300 key Enter\n", true, false},
        {"no table to enter it into", "100 key Z\n200 key Enter\n", false, false},
    };
    for (const row& r : rows) {
        std::filesystem::remove("zalke.dat");
        if (r.file) write_bytes("zalke.dat", default_file());
        start(r.keys);
        new_rank = 0;
        EXPECT_EQ(exit_status_of(enter_name), 1) << r.what;
        EXPECT_EQ(name_typed(), r.named) << r.what;
    }
}

}  // namespace
