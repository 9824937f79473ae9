#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace platform {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeStandardError(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace platform
