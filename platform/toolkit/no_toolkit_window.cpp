// Systems whose own window layer draws the progress window link this.
#include "platform/toolkit_window.h"

namespace platform {

std::unique_ptr<ProgressWindowUi> createToolkitProgressWindow(const WindowSetup&, WindowEvents&) {
  return nullptr;
}

}  // namespace platform
