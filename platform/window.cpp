/*
 * Computes the progress window's geometry with integer arithmetic alone, so it needs no window.
 */
#include "platform/window.h"

namespace platform {

ProgressWindowLayout layoutProgressWindow(int clientWidth, int clientHeight) {
  // Division rounds down: a 314 x 131 client gives u = 9 and half = 143, so the button spans 161
  // to 304.
  const int w = clientWidth, h = clientHeight, u = clientWidth / 32;
  const int half = (w - u) / 2 - u;
  ProgressWindowLayout layout;
  layout.status = {u, u, u + (w - 2 * u), u + (h / 2 - 3 * u)};
  layout.speed = {u, h - 4 * u, u + half, h - u};
  layout.button = {(w + u) / 2, h - 4 * u, (w + u) / 2 + half, h - u};
  layout.bar = {u, h / 2 - 2 * u, w - u, h / 2 + u};
  return layout;
}

void centreProgressWindow(int workWidth, int workHeight, int& x, int& y) {
  // 3840 x 1080 counts as 1920 wide, giving x = 800.
  if (2 * workHeight < workWidth) workWidth /= 2;
  x = (workWidth - kProgressWindowWidth) / 2;
  y = (workHeight - kProgressWindowHeight) / 2;
}

}  // namespace platform
