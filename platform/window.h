// The progress window's surface: a top-level window with a status text, a
// speed text, one push button and a progress bar, and the timer that drives
// it. What the window shows and does is decided by its owner through
// WindowEvents; this layer only builds, paints and runs it.
//
// The timer's handling runs on every tick of its period and, in between,
// whenever the loop is woken (by another thread through the window's waker,
// or because the last handling asked for the next at once); the period is the
// longest the loop sleeps when nothing happens. Handlings never overlap.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

struct ProgressWindowLayout {
  WindowRect status, speed, button, bar;
};

// Outer size of the window.
inline constexpr int kProgressWindowWidth = 320;
inline constexpr int kProgressWindowHeight = 160;
// Client size where the system gives none of its own (a toolkit window).
inline constexpr int kProgressClientWidth = 314;
inline constexpr int kProgressClientHeight = 131;

// Controls for a client area of the given size, in units u = width / 32:
// status (u, u) sized (W - 2u) x (H/2 - 3u); speed (u, H - 4u) and button
// ((W + u)/2, H - 4u), each ((W - u)/2 - u) x 3u; bar from (u, H/2 - 2u) to
// (W - u, H/2 + u).
ProgressWindowLayout layoutProgressWindow(int clientWidth, int clientHeight);

// Top-left corner that centres the window on a work area of the given size,
// measured from the origin; a work area more than twice as wide as high counts
// with half its width (two screens side by side).
void centreProgressWindow(int workWidth, int workHeight, int& x, int& y);

// What the window reports to its owner.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The timer's handling; true runs the next one at once, as soon as the
  // window's own messages have been seen to.
  virtual bool onTimer() = 0;
  // The button, or Enter.
  virtual void onButton() = 0;
  // Pixels of a bar `width` wide to paint filled.
  virtual int barFill(int width) = 0;
  // The window is gone; the answer is the code the message loop ends with.
  virtual int onDestroyed() = 0;
};

struct WindowSetup {
  std::u16string title;
  std::u16string statusText;
  std::u16string buttonText;
  int showCommand = 1;  // 0 keeps the window hidden
  unsigned timerMs = 100;
  // The program's icon as PNG bytes, for window systems that take a picture
  // (the toolkit window); none keeps the system's own. The Windows window takes
  // its icon from the program's resources instead.
  const unsigned char* iconPng = nullptr;
  std::size_t iconPngSize = 0;
};

class ProgressWindowUi {
 public:
  virtual ~ProgressWindowUi() = default;
  virtual void setStatusText(const std::u16string& text) = 0;
  virtual void setSpeedText(const std::u16string& text) = 0;
  virtual void setButtonText(const std::u16string& text) = 0;
  virtual void repaintBar() = 0;
  virtual void stopTimer() = 0;
  // Modal error box owned by the window; returns when it has been closed.
  virtual void showErrorBox(const std::u16string& text, const std::u16string& title) = 0;
  // Destroys the window if it still exists (its owner hears onDestroyed).
  virtual void destroy() = 0;
  virtual bool exists() const = 0;
  // The system's handle of the window, or none.
  virtual void* nativeHandle() const = 0;
  // Runs until the window has been destroyed; the code onDestroyed gave.
  virtual int runMessageLoop() = 0;
  // Wakes the message loop for a timer handling soon, while the timer runs.
  // The function may be called from any thread, also after the window is
  // gone (it then does nothing); a handling follows every call, several
  // calls before it may share one.
  virtual std::function<void()> waker() = 0;
};

// The system's own window (Windows). Elsewhere the terminal: texts, bar and
// errors on standard error, Enter on a terminal as the button; a hidden window
// shows nothing and only runs the timer. None when it cannot be set up.
std::unique_ptr<ProgressWindowUi> createProgressWindowUi(const WindowSetup& setup, WindowEvents& events);

}  // namespace platform
