// Start-up, the main menu and the orderly end. The frame the menu draws is in
// jobs/frame/frame.h, a library of its own, since the jobs draw it too.
#pragma once

namespace sorvane {

// Prepares the program and takes the console over.
void startUp();

// The main menu loop; returns only through endProgram.
[[noreturn]] void runMainMenu();

// The orderly end: files closed, terminal given back, exit status 0.
[[noreturn]] void endProgram();

}  // namespace sorvane
