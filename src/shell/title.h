// The title screen and the final score screen, in stroke text.
#pragma once

void title_screen();
[[noreturn]] void game_over();
