#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window.h"
#include "support/test_platform.h"

namespace {

TEST(ShellWindowSurface, ControlsInUnitsOfAThirtySecondOfTheWidth) {
  // 314 x 131: u = 9
  platform::ProgressWindowLayout l = platform::layoutProgressWindow(314, 131);
  auto rect = [](const platform::WindowRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  EXPECT_EQ(rect(l.status), "9,9 296x38");
  EXPECT_EQ(rect(l.speed), "9,95 143x27");
  EXPECT_EQ(rect(l.button), "161,95 143x27");
  EXPECT_EQ(rect(l.bar), "9,47 296x27");
}

TEST(ShellWindowSurface, CentredOnTheWorkAreaOrItsLeftHalf) {
  struct Case {
    int w, h, x, y;
  } cases[] = {{1024, 768, 352, 304}, {3840, 1040, 800, 440}, {2080, 1040, 880, 440}, {200, 100, -60, -30}};
  for (const Case& c : cases) {
    int x = 0, y = 0;
    platform::centreProgressWindow(c.w, c.h, x, y);
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
  }
}

// A hidden window (the check run) runs its timer until its owner destroys it;
// the loop then ends with the code the owner gave.
struct CountingEvents : platform::WindowEvents {
  platform::ProgressWindowUi* window = nullptr;
  int ticks = 0, destroyed = 0;
  bool onTimer() override {
    if (++ticks == 3) {
      window->setStatusText(u"\u00dcberpr\u00fcfe Version");
      window->stopTimer();
      window->destroy();
    }
    return false;
  }
  void onButton() override {}
  int barFill(int) override { return 0; }
  int onDestroyed() override {
    ++destroyed;
    return 42;
  }
};

TEST(ShellWindowSurface, HiddenWindowTicksUntilDestroyed) {
  CountingEvents events;
  platform::WindowSetup setup;
  setup.title = u"Ostrane Smart Updater";
  setup.showCommand = 0;
  setup.timerMs = 10;
  auto window = platform::createProgressWindowUi(setup, events);
  // Headless wine has no desktop to create windows on (run it with DISPLAY set
  // to an Xvfb); the terminal window of POSIX is always there.
  if (window == nullptr) GTEST_SKIP() << "no desktop to create a window on";
  events.window = window.get();
  EXPECT_TRUE(window->exists());
  EXPECT_EQ(window->runMessageLoop(), 42);
  EXPECT_EQ(events.ticks, 3);
  EXPECT_FALSE(window->exists());
  window->destroy();  // a second destroy does nothing
  EXPECT_EQ(events.destroyed, 1);
}

// Between the ticks of a period that never comes within the test, the loop
// runs a handling when another thread wakes it and at once after a handling
// that asks for the next; a waker called after the window is gone does
// nothing. A loop that misses a wake-up would wait for the period: a guard
// ends the program then.
struct WokenEvents : platform::WindowEvents {
  platform::ProgressWindowUi* window = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  int handlings = 0;  // guarded by lock
  bool onTimer() override {
    int count;
    {
      std::lock_guard<std::mutex> hold(lock);
      count = ++handlings;
    }
    changed.notify_all();
    if (count == 4) {
      window->stopTimer();
      window->destroy();
    }
    return count == 1 || count == 2;  // 1 and 2 ask for the next; 3 waits to be woken
  }
  void onButton() override {}
  int barFill(int) override { return 0; }
  int onDestroyed() override { return 7; }
};

TEST(ShellWindowSurface, WokenFromAnotherThreadAndAtOnceWhenAHandlingAsks) {
  WokenEvents events;
  platform::WindowSetup setup;
  setup.title = u"Ostrane Smart Updater";
  setup.showCommand = 0;
  setup.timerMs = 24u * 3600u * 1000u;
  auto window = platform::createProgressWindowUi(setup, events);
  if (window == nullptr) GTEST_SKIP() << "no desktop to create a window on";
  events.window = window.get();
  const std::function<void()> wake = window->waker();
  bool done = false;  // guarded by events.lock
  std::thread other([&] {
    std::unique_lock<std::mutex> hold(events.lock);
    hold.unlock();
    wake();
    hold.lock();
    const auto guard = [&](int handlings) {
      if (!events.changed.wait_for(hold, std::chrono::seconds(60),
                                   [&] { return done || events.handlings >= handlings; })) {
        std::fprintf(stderr, "the loop was not woken (%d handlings)\n", events.handlings);
        std::_Exit(1);
      }
    };
    guard(3);
    hold.unlock();
    wake();
    hold.lock();
    guard(4);
    events.changed.wait(hold, [&] { return done; });
  });
  EXPECT_EQ(window->runMessageLoop(), 7);
  {
    std::lock_guard<std::mutex> hold(events.lock);
    done = true;
  }
  events.changed.notify_all();
  other.join();
  EXPECT_EQ(events.handlings, 4);
  wake();  // the window is gone
  EXPECT_FALSE(window->exists());
}

// Without a display the bar is drawn in 30 characters on standard error, the
// speed text after it; a fill outside the bar is held to its ends.
struct FixedFill : platform::WindowEvents {
  int fill = 0;
  bool onTimer() override { return false; }
  void onButton() override {}
  int barFill(int) override { return fill; }
  int onDestroyed() override { return 0; }
};

TEST(ShellWindowSurface, TerminalBarShowsFillAndSpeed) {
  if (testing_support::kTestsOnWindows) GTEST_SKIP() << "the Windows window paints its bar";
  struct Case {
    int fill;
    const char* bar;
  } cases[] = {
      {0, "[..............................] 12 KB/s"},  {12, "[############..................] 12 KB/s"},
      {30, "[##############################] 12 KB/s"}, {45, "[##############################] 12 KB/s"},
      {-3, "[..............................] 12 KB/s"},
  };
  for (const Case& c : cases) {
    FixedFill events;
    events.fill = c.fill;
    platform::WindowSetup setup;
    setup.title = u"Updater";
    testing::internal::CaptureStderr();
    auto window = platform::createProgressWindowUi(setup, events);
    window->setSpeedText(u"12 KB/s");
    window->repaintBar();
    window->destroy();
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find(c.bar), std::string::npos) << "fill " << c.fill << ":\n" << shown;
  }
}

}  // namespace
