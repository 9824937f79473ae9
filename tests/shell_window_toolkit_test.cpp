// The GTK progress window on a display of its own (an Xvfb started here): the
// X server's window has the 314 x 131 inner area the controls are laid out in,
// whatever the texts, and each control takes exactly its place.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/toolkit_window.h"
#include "platform/window.h"

// The toolkit keeps caches (fonts, the accessibility bus) for the life of the
// process, which the leak checker of a sanitizer build would report.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

// An Xvfb on a display number it picks itself; gone with the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number comes in pieces ("0", then "\n"); the pipe stays open as
    // long as the server runs, which takes a closed one for a fatal error.
    reader_ = fds[0];
    std::string number;
    pollfd ready{reader_, POLLIN, 0};
    char piece = 0;
    while (pid_ > 0 && poll(&ready, 1, 10000) == 1 && read(reader_, &piece, 1) == 1 && piece != '\n') {
      number += piece;
    }
    if (piece == '\n' && !number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_ >= 0) close(reader_);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  int reader_ = -1;
  std::string name_;
};

// Measures the window once it has been shown for a few ticks, then closes it.
struct Measure : platform::WindowEvents {
  platform::ProgressWindowUi* window = nullptr;
  int ticks = 0;
  int width = -1, height = -1;
  std::vector<GtkAllocation> places;
  bool onTimer() override {
    if (++ticks < 3) return false;
    auto* widget = static_cast<GtkWidget*>(window->nativeHandle());
    Display* display = gdk_x11_get_default_xdisplay();
    XSync(display, False);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (XGetGeometry(display, GDK_WINDOW_XID(gtk_widget_get_window(widget)), &root, &x, &y, &w, &h, &border,
                     &depth) != 0) {
      width = static_cast<int>(w);
      height = static_cast<int>(h);
    }
    GtkWidget* client = gtk_bin_get_child(GTK_BIN(widget));
    GList* children = gtk_container_get_children(GTK_CONTAINER(client));
    for (GList* item = children; item != nullptr; item = item->next) {
      GtkAllocation place;
      gtk_widget_get_allocation(GTK_WIDGET(item->data), &place);
      places.push_back(place);
    }
    g_list_free(children);
    window->stopTimer();
    window->destroy();
    return false;
  }
  void onButton() override {}
  int barFill(int barWidth) override { return barWidth / 3; }
  int onDestroyed() override { return 0; }
};

std::u16string wide(const char* utf8) {
  glong length = 0;
  gunichar2* utf16 = g_utf8_to_utf16(utf8, -1, nullptr, &length, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(utf16), static_cast<std::size_t>(length));
  g_free(utf16);
  return text;
}

std::string text(const GtkAllocation& a) {
  return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" +
         std::to_string(a.height);
}
std::string text(const platform::WindowRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

TEST(ShellWindowToolkit, InnerAreaIsTheLaidOutSizeWithEveryLanguagesTexts) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);

  struct Case {
    const char* status;
    const char* button;
  } cases[] = {
      {"Comparaison de versions\n", "Interrompre"},
      {"\u00dcberpr\u00fcfe Version\n", "\u00dcberspringen"},
      // Longer than the status place: the text is cut, the window stays.
      {"Une erreur est survenue.\nAucune connexion n'a pu \u00eatre \u00e9tablie avec le serveur. "
       "Aucune connexion n'a pu \u00eatre \u00e9tablie avec le serveur.",
       "Interrompre Interrompre Interrompre"},
      {"Pachets 3, 4096 KB\n1, data/level.bin, 4096 KB", "Interrumper"},
  };
  const platform::ProgressWindowLayout layout =
      platform::layoutProgressWindow(platform::kProgressClientWidth, platform::kProgressClientHeight);
  const std::vector<std::string> expected = {text(layout.status), text(layout.speed), text(layout.button),
                                             text(layout.bar)};
  for (const Case& c : cases) {
    Measure events;
    platform::WindowSetup setup;
    setup.title = u"Ostrane Smart Updater";
    setup.statusText = wide(c.status);
    setup.buttonText = wide(c.button);
    setup.timerMs = 20;
    auto window = platform::createToolkitProgressWindow(setup, events);
    ASSERT_NE(window, nullptr) << "no GTK window on " << display.name();
    events.window = window.get();
    window->setSpeedText(u"rem. 0:09\n4096 KB, 1 KB/s");
    window->runMessageLoop();

    EXPECT_EQ(events.width, platform::kProgressClientWidth) << c.status;
    EXPECT_EQ(events.height, platform::kProgressClientHeight) << c.status;
    std::vector<std::string> places;
    for (const GtkAllocation& place : events.places) places.push_back(text(place));
    EXPECT_EQ(places, expected) << c.status;
  }
}

}  // namespace
