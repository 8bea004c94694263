// What the page's touch input asks of the browser machine's own input state.
#pragma once

namespace machine::web_input {

// Called by a tap on the screen: the player is back. True when the tap only ends a wave's pause
// and so reaches nothing else, as the click that takes the mouse back does.
bool tap_returns();
// Called by a finger's motion: true while a wave's pause keeps the ship where it stands.
bool wave_paused();

}  // namespace machine::web_input
