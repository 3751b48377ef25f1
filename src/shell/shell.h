// Start-up, the screen frame, the main menu and the orderly end.
#pragma once

namespace sorvane {

// Prepares the program and takes the console over.
void startUp();

// Draws the frame from a cleared screen; leaves 7 on 1 at line 4, column 1.
void drawFrame();

// The main menu loop; returns only through endProgram.
[[noreturn]] void runMainMenu();

// The orderly end: files closed, terminal given back, exit status 0.
[[noreturn]] void endProgram();

}  // namespace sorvane
