/*
 * Writes directly to descriptors, without stdio buffering. The hidden line is asked on /dev/tty,
 * so it works even when the standard streams are redirected.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace platform {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeStandardError(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4.
    const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

bool askHiddenLine(const std::string& prompt, std::string& line) {
  line.clear();
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  termios before{};
  // Settings that could not be read must not be written back later, so known guards both changes.
  const bool known = tcgetattr(tty, &before) == 0;
  if (known) {
    termios hidden = before;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // In canonical mode the terminal handles erasing itself, so the loop gets finished lines.
    hidden.c_lflag |= ICANON;
    // TCSAFLUSH also discards what was typed before the prompt, so it cannot become part of the
    // answer.
    tcsetattr(tty, TCSAFLUSH, &hidden);
  }
  writeAll(tty, prompt);
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t got = read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // On end of input or an error the result is false, though line may hold what was read so far.
    if (got <= 0) break;
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    line += c;
  }
  if (known) tcsetattr(tty, TCSAFLUSH, &before);
  // The person's Enter was not echoed, so the cursor is moved on here.
  writeAll(tty, "\n");
  close(tty);
  return ended;
}

}  // namespace platform
