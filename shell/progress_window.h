// The progress window of the update run and, hidden, the clock of the check
// run: its timer steps the run's engine and acts on what it reports, every
// 100 ms and, in between, as soon as the engine has work (a step that did
// some, or a download the transport's worker has moved on).
#pragma once

#include "shell/run.h"

namespace shell {

// Creates the progress window, shown with showCommand in an update run and
// hidden in a check run, and starts the timer that steps the run's engine. On
// Linux an update run gets a GTK window when a display is available and the
// terminal otherwise; a check run never needs a display. False when it cannot
// be set up. The window works for this run (its exit code, launch, watchdog
// server and window handle), which outlives it: one window at a time.
bool createProgressWindow(Run& run, int showCommand);

// Runs the message loop until the window is destroyed; returns the exit code
// the window posted (the run's).
int runMessageLoop();

// Destroys the window if it still exists.
void destroyProgressWindow();

}  // namespace shell
