// The screen frame that the menu and every job begin with.
#pragma once

namespace sorvane {

// Draws the frame from a cleared screen: the title block on lines 1 to 3,
// the lower rule on line 24. Leaves 7 on 1 at line 4, column 1.
void drawFrame();

}  // namespace sorvane
