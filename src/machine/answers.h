// Where the machine's answers come from: the live machine, a recording of it, or a tape played.
#pragma once

namespace machine {

// Called by a window or a page watching a replay when the viewer stops it: the game ends without
// a fault.
void stop_watching();
// Called by a machine before it shows the screen other than by presenting it: a replay puts the
// pointer where the tape says it stood by now.
void catch_up_pointer();

}  // namespace machine
