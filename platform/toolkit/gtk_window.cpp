// The progress window with GTK 3: the same controls, places and behaviour as
// the system window on Windows, for a Linux desktop.
#include <gtk/gtk.h>

#include <atomic>

#include "platform/toolkit_window.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// Arial at a cell height of 15 pixels, as on Windows; the metric twin where
// Arial itself is not installed.
constexpr char kStyle[] =
    "* { font-family: Arial, \"Liberation Sans\", \"DejaVu Sans\", sans-serif; font-size: 12px; }\n"
    "button { padding: 0 4px; min-height: 0; }\n";

// The icon from its PNG bytes; none when there are none or they do not load.
GdkPixbuf* loadIcon(const unsigned char* png, std::size_t size) {
  if (png == nullptr || size == 0) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, png, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon != nullptr) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

void setSourceRgb(cairo_t* cr, double r, double g, double b) {
  cairo_set_source_rgb(cr, r / 255, g / 255, b / 255);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

class GtkProgressWindow;

// Runs a timer handling from an idle source of the main context, one at a
// time. Shared with the wakers the window gives out and with the idle source,
// so that a late call finds it; the window is forgotten when it is destroyed.
class WakeIdle {
 public:
  // REQUIRES: any thread (adding a source wakes the main context).
  static void wake(const std::shared_ptr<WakeIdle>& self) {
    if (self->pending_.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, new std::shared_ptr<WakeIdle>(self), forget);
  }
  // REQUIRES: the main thread.
  void setWindow(GtkProgressWindow* window) { window_ = window; }

 private:
  static gboolean run(gpointer data);
  static void forget(gpointer data) { delete static_cast<std::shared_ptr<WakeIdle>*>(data); }

  std::atomic<bool> pending_{false};
  GtkProgressWindow* window_ = nullptr;  // the main thread's
};

class GtkProgressWindow final : public ProgressWindowUi {
 public:
  explicit GtkProgressWindow(WindowEvents& events) : events_(events) {}
  ~GtkProgressWindow() override {
    destroy();
    wake_->setWindow(nullptr);
  }

  void create(const WindowSetup& setup);

  void setStatusText(const std::u16string& text) override {
    if (window_ != nullptr) gtk_label_set_text(GTK_LABEL(status_), utf16ToUtf8(text).c_str());
  }
  void setSpeedText(const std::u16string& text) override {
    if (window_ != nullptr) gtk_label_set_text(GTK_LABEL(speed_), utf16ToUtf8(text).c_str());
  }
  void setButtonText(const std::u16string& text) override {
    if (window_ != nullptr) gtk_button_set_label(GTK_BUTTON(button_), utf16ToUtf8(text).c_str());
  }
  void repaintBar() override {
    if (window_ != nullptr) gtk_widget_queue_draw(bar_);
  }
  void stopTimer() override {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }
  void showErrorBox(const std::u16string& text, const std::u16string& title) override {
    GtkWidget* box =
        gtk_message_dialog_new(window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", utf16ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), utf16ToUtf8(title).c_str());
    if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(box), icon_);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  void destroy() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  bool exists() const override { return window_ != nullptr; }
  void* nativeHandle() const override { return window_; }
  int runMessageLoop() override {
    if (window_ != nullptr) gtk_main();
    return code_;
  }
  std::function<void()> waker() override {
    return [wake = wake_] { WakeIdle::wake(wake); };
  }
  // A timer handling, from the period or a wake-up; the next follows at once
  // when it asks for one.
  void handleTimer() {
    if (timer_ != 0 && events_.onTimer() && timer_ != 0) WakeIdle::wake(wake_);
  }

 private:
  // Each control sits in a frame of exactly its rectangle, which cuts off
  // what does not fit (a text of more lines, a wider button label) the way
  // the system window's controls do; a frame's size request never follows
  // its content, so neither does the window's.
  GtkWidget* place(GtkWidget* widget, const WindowRect& r) {
    GtkWidget* frame = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_size_request(frame, r.width(), r.height());
    gtk_widget_set_size_request(widget, r.width(), r.height());
    gtk_layout_put(GTK_LAYOUT(frame), widget, 0, 0);
    gtk_layout_put(GTK_LAYOUT(client_), frame, r.left, r.top);
    return widget;
  }
  GtkWidget* label(const std::u16string& text, const WindowRect& r) {
    GtkWidget* widget = gtk_label_new(utf16ToUtf8(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    gtk_label_set_yalign(GTK_LABEL(widget), 0);
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);  // wrap at the given width
    return place(widget, r);
  }

  static gboolean onTick(gpointer self) {
    auto* window = static_cast<GtkProgressWindow*>(self);
    window->handleTimer();
    return window->timer_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void onClicked(GtkButton*, gpointer self) {
    static_cast<GtkProgressWindow*>(self)->events_.onButton();
  }
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkProgressWindow*>(self);
    window->stopTimer();
    window->wake_->setWindow(nullptr);
    window->window_ = nullptr;
    if (window->icon_ != nullptr) g_object_unref(window->icon_);
    window->icon_ = nullptr;
    window->code_ = window->events_.onDestroyed();
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  WindowEvents& events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* client_ = nullptr;
  GtkWidget *status_ = nullptr, *speed_ = nullptr, *button_ = nullptr, *bar_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  guint timer_ = 0;
  int code_ = 0;
  std::shared_ptr<WakeIdle> wake_ = std::make_shared<WakeIdle>();
};

gboolean WakeIdle::run(gpointer data) {
  WakeIdle& self = **static_cast<std::shared_ptr<WakeIdle>*>(data);
  self.pending_.store(false);
  if (self.window_ != nullptr) self.window_->handleTimer();
  return G_SOURCE_REMOVE;
}

void GtkProgressWindow::create(const WindowSetup& setup) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), utf16ToUtf8(setup.title).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  icon_ = loadIcon(setup.iconPng, setup.iconPngSize);
  if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(window_), icon_);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (monitor == nullptr) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  if (monitor != nullptr) {
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    int x = 0, y = 0;
    centreProgressWindow(work.width, work.height, x, y);
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  // The client area: a layout's size is what it is asked for, whatever its
  // children would like (a wrapping label asks for the height of its text at
  // one character's width).
  client_ = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_size_request(client_, kProgressClientWidth, kProgressClientHeight);
  gtk_container_add(GTK_CONTAINER(window_), client_);
  ProgressWindowLayout layout = layoutProgressWindow(kProgressClientWidth, kProgressClientHeight);
  status_ = label(setup.statusText, layout.status);
  speed_ = label(u"", layout.speed);
  button_ = place(gtk_button_new_with_label(utf16ToUtf8(setup.buttonText).c_str()), layout.button);
  g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
  bar_ = place(gtk_drawing_area_new(), layout.bar);
  g_signal_connect(bar_, "draw", G_CALLBACK(onDraw), this);

  // Enter presses the button.
  gtk_widget_set_can_default(button_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), button_);
  gtk_widget_grab_focus(button_);

  gtk_widget_show_all(client_);
  if (setup.showCommand != 0) gtk_widget_show(window_);
  timer_ = g_timeout_add(setup.timerMs, onTick, this);
  wake_->setWindow(this);
  // The first handling comes as soon as the loop runs, not a period later.
  WakeIdle::wake(wake_);
}

// A sunken edge two pixels deep, then the bar filled from the left in the
// colour of disabled text.
gboolean GtkProgressWindow::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* window = static_cast<GtkProgressWindow*>(self);
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  cairo_set_line_width(cr, 1);
  setSourceRgb(cr, 160, 160, 160);  // outer shadow
  line(cr, 0.5, h - 1, 0.5, 0.5);
  line(cr, 0.5, 0.5, w - 1, 0.5);
  setSourceRgb(cr, 255, 255, 255);  // outer highlight
  line(cr, 0, h - 0.5, w, h - 0.5);
  line(cr, w - 0.5, 0, w - 0.5, h);
  setSourceRgb(cr, 105, 105, 105);  // inner dark shadow
  line(cr, 1.5, h - 2, 1.5, 1.5);
  line(cr, 1.5, 1.5, w - 2, 1.5);
  setSourceRgb(cr, 227, 227, 227);  // inner light
  line(cr, 1, h - 1.5, w - 1, h - 1.5);
  line(cr, w - 1.5, 1, w - 1.5, h - 1);

  const int innerWidth = static_cast<int>(w) - 4, innerHeight = static_cast<int>(h) - 4;
  int fill = window->events_.barFill(innerWidth);
  if (fill > 0 && innerHeight > 0) {
    GtkStyleContext* style = gtk_widget_get_style_context(window->status_);
    GtkStateFlags state = gtk_style_context_get_state(style);
    gtk_style_context_set_state(style, GTK_STATE_FLAG_INSENSITIVE);
    GdkRGBA grey;
    gtk_style_context_get_color(style, GTK_STATE_FLAG_INSENSITIVE, &grey);
    gtk_style_context_set_state(style, state);
    grey.alpha = 1;
    gdk_cairo_set_source_rgba(cr, &grey);
    cairo_rectangle(cr, 2, 2, fill, innerHeight);
    cairo_fill(cr);
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<ProgressWindowUi> createToolkitProgressWindow(const WindowSetup& setup,
                                                              WindowEvents& events) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto window = std::make_unique<GtkProgressWindow>(events);
  window->create(setup);
  return window;
}

}  // namespace platform
