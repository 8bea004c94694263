// What the page's mouse and touch input ask of the browser machine's own input state.
#pragma once

namespace machine::web_input {

// Called by a click or a tap on the screen: the player is back. True when it only ends a wave's
// pause and so reaches nothing else.
bool player_returns();
// Called by the mouse's and a finger's motion, in page pixels: steers the ship at the mouse's
// sensitivity, except while a wave's pause keeps it where it stands.
void steer(double page_dx);

}  // namespace machine::web_input
