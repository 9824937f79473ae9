// A window from a toolkit linked beside the system layer: GTK 3 on Linux, none
// on Windows (whose own window is the system's). Only the program that shows
// the window links it, so nothing else needs the toolkit.
#pragma once
#include <memory>

#include "platform/window.h"

namespace platform {

// None when there is no such toolkit or no display to show it on.
std::unique_ptr<ProgressWindowUi> createToolkitProgressWindow(const WindowSetup& setup, WindowEvents& events);

}  // namespace platform
