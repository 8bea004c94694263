// The title screen and the final score screen, drawn in stroke text.
#include "shell/title.h"

#include <cstdio>
#include <cstring>

#include "core/game_state.h"
#include "core/status_bar.h"
#include "core/trace.h"
#include "gfx/gx.h"
#include "topten/ranking.h"

namespace {

// 17 spaces, "by", a space and the 12-character name: 32 characters.
char credit_line[] = "                 by Zalke Makers";
// The stroke-text calls pass the length of each of these texts as a number, so changing a text
// means changing its count too: 12 here, 48 for the version line.
char title_text[] = "ORB of ZALKE";
char version_line[] = "    ver 1.3    Press any key to continue    3/92";
char final_label[] = "         FINAL SCORE:  ";
char level_label[] = "               LEVEL:  ";
char exit_line[] = "                Press any key to exit";

void set_screen_world() {
    gx_initworld();
    // One world unit is 100 pixels: 6.39 by 3.49 reaches the last column and row of the 640 by 350
    // screen, so 1.5 stands for 150 pixels.
    gx_setworld(0.0, 6.39, 0.0, 3.49);
}

// Draws a text right after the text before it, on the same line.
void continue_with(char* text) { gx_stroketext(text, int16_t(std::strlen(text)), -1); }

}  // namespace

void title_screen() {
    set_screen_world();
    gx_setcolor(10);
    gx_setcharsize(1.8);
    gx_setcharaspect(0.32);
    gx_movew(0.0, 1.5);
    gx_stroketext(title_text, 12, -1);
    gx_setcolor(14);
    gx_setcharsize(0.2);
    // The aspect carries over from one text to the next, so the title's 0.32 has to be undone
    // before the smaller lines.
    gx_setcharaspect(1.0);
    gx_movew(0.0, 0.8);
    gx_stroketext(credit_line, 32, -1);
    gx_setcolor(13);
    gx_setcharsize(0.15);
    gx_movew(0.0, 0.2);
    gx_stroketext(version_line, 48, -1);
    trace_event("wait", {{"for", 0, "key"}});
    gx_waitkey();
}

void final_score_screen() {
    // Each life left adds the score once more: 1500 points with 2 lives make 4500, and with no
    // lives the score stands as it is.
    final_score = saturating_multiply(score, int16_t(lives + 1));
    trace_event("final", {{"score", final_score}, {"level", level}, {"lives", lives}});
    gx_mousevis(0);
    clear_screen();
    set_screen_world();
    gx_setcharsize(0.2);
    gx_setcolor(10);
    gx_setcharaspect(1.0);
    gx_movew(0.0, 2.5);
    gx_stroketext(final_label, 23, -1);
    char final_score_text[16];
    std::snprintf(final_score_text, sizeof final_score_text, "%ld", long(final_score));
    // Has to follow its label directly, because a move in between would take the number off the
    // label's line.
    continue_with(final_score_text);
    gx_setcolor(14);
    gx_setcharsize(0.2);
    gx_setcharaspect(1.0);
    gx_movew(0.0, 1.5);
    gx_stroketext(level_label, 23, -1);
    char final_level_text[8];
    std::snprintf(final_level_text, sizeof final_level_text, "%d", int(level));
    continue_with(final_level_text);
    gx_setcolor(13);
    gx_setcharsize(0.15);
    gx_movew(0.0, 0.6);
    gx_stroketext(exit_line, 37, -1);
    trace_event("wait", {{"for", 0, "key"}});
    gx_waitkey();
    // Comes last because it does not come back: this function is declared never to return and has
    // nothing after this call.
    record_score();
}
