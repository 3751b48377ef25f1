// The screen frame that the menu and every job begin with.
#pragma once

namespace sorvane {

// The colours of the menu's screens, numbers of the text screen's palette.
inline constexpr int FRAME_FOREGROUND = 11;  // the title block and the rules: light cyan
inline constexpr int TEXT_FOREGROUND = 7;    // the menu's and the jobs' texts: light grey
inline constexpr int NOTICE_FOREGROUND = 4;  // the jobs' notices: red
inline constexpr int SCREEN_BACKGROUND = 1;  // blue
inline constexpr int LEFT_BACKGROUND = 0;    // the screen left behind at the end: black

// Draws the frame from a cleared screen: the title block on lines 1 to 3,
// the lower rule on line 24. Leaves TEXT_FOREGROUND on SCREEN_BACKGROUND at
// line 4, column 1.
void drawFrame();

}  // namespace sorvane
