/*
 * Builds the progress window from Win32 controls and turns its messages into calls on the owner's
 * WindowEvents. Creation registers the class, makes the window with its labels and button, then
 * starts the timer; the message loop dispatches until WM_QUIT. The window procedure finds its
 * object through a process-wide pointer, so one window can exist at a time. Timer ticks and wake
 * messages end in the same handling on the window's thread, and a waker on another thread gets
 * there by posting a message. Destruction also arrives as messages, which report to the owner and
 * then clear the handles.
 */
#include <windows.h>

#include <atomic>

#include "platform/window.h"

namespace platform {

namespace {

constexpr wchar_t kClassName[] = L"OstraneSmartUpdaterClass";
constexpr UINT_PTR kTimerId = 2;
// Posted to the window for a timer handling between two ticks.
constexpr UINT kWakeMessage = WM_APP + 2;
constexpr int kIconResource = 132;
// Shared by the labels and the button. The labels lack SS_NOTIFY and so send no WM_COMMAND for
// clicks, which leaves this id to the button.
constexpr int kControlId = 0;
// The system colour the window is painted in; its labels take it too.
constexpr int kBackgroundColour = COLOR_MENU;

// wchar_t has 16 bits on Windows, so the units are reused without a copy; the pointer is good only
// while the string lives unchanged.
const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

class Win32ProgressWindow;
// The one progress window of the process, for the window procedure.
Win32ProgressWindow* current = nullptr;

// Posts the wake message, one at a time. Shared with the wakers the window
// gives out, so that a late call finds it; the window is forgotten when it is
// destroyed, and a message posted just before that goes nowhere.
class WakePost {
 public:
  // REQUIRES: any thread.
  void wake() {
    HWND window = window_.load();
    // The exchange lets one caller post; the others rely on the message already queued.
    if (window == nullptr || pending_.exchange(true)) return;
    // A failed post must clear the flag, or every later wake would believe a message is on its way
    // and none would be posted again.
    if (!PostMessageW(window, kWakeMessage, 0, 0)) pending_.store(false);
  }
  // REQUIRES: the window's thread, on the wake message.
  void taken() { pending_.store(false); }
  // REQUIRES: the window's thread.
  void setWindow(HWND window) { window_.store(window); }

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> pending_{false};
};

// REQUIRES: one thread for creation, calls and destruction, since DestroyWindow works only on the
// thread that made the window. Just the function from waker() may go to other threads. The events
// object must outlive this one.
class Win32ProgressWindow final : public ProgressWindowUi {
 public:
  explicit Win32ProgressWindow(WindowEvents& events) : events_(events) {}
  ~Win32ProgressWindow() override {
    // Comes first: DestroyWindow sends its messages before it returns, and they still need current
    // to reach this object. The font goes after the controls that draw with it.
    destroy();
    if (font_ != nullptr) DeleteObject(font_);
    if (current == this) current = nullptr;
  }

  bool create(const WindowSetup& setup);

  void setStatusText(const std::u16string& text) override { setText(status_, text); }
  void setSpeedText(const std::u16string& text) override { setText(speed_, text); }
  void setButtonText(const std::u16string& text) override { setText(button_, text); }
  void repaintBar() override {
    // TRUE erases the background too, so a fill that has become shorter leaves no old pixels
    // behind.
    if (window_ != nullptr) InvalidateRect(window_, &barRect_, TRUE);
  }
  void stopTimer() override {
    // KillTimer does not remove a WM_TIMER already queued, and a wake message may be waiting as
    // well; the flag makes onTimer ignore both.
    timerRunning_ = false;
    if (window_ != nullptr) KillTimer(window_, kTimerId);
  }
  void showErrorBox(const std::u16string& text, const std::u16string& title) override {
    MessageBoxW(window_, wide(text), wide(title), MB_OK | MB_ICONERROR);
  }
  void destroy() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  bool exists() const override { return window_ != nullptr; }
  void* nativeHandle() const override { return window_; }

  std::function<void()> waker() override {
    // Holds the shared WakePost and not this object, so the function may outlive the window.
    return [wake = wake_] { wake->wake(); };
  }

  int runMessageLoop() override {
    MSG message;
    // Ends on WM_QUIT (0) as well as on an error (-1).
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Enter and Tab reach the button as in a dialog.
      if (window_ != nullptr && IsDialogMessageW(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // For WM_QUIT this is the code handed to PostQuitMessage, that is, the answer of onDestroyed.
    return static_cast<int>(message.wParam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void setText(HWND control, const std::u16string& text) {
    if (control != nullptr && window_ != nullptr) SetWindowTextW(control, wide(text));
  }
  HWND addControl(const wchar_t* className, const std::u16string& text, DWORD style, const WindowRect& r) {
    HWND control = CreateWindowExW(0, className, wide(text), WS_CHILD | WS_VISIBLE | WS_TABSTOP | style,
                                   r.left, r.top, r.width(), r.height(), window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)),
                                   GetModuleHandleW(nullptr), nullptr);
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return control;
  }
  void paint();
  // A timer handling; the next follows at once when it asks for one.
  void onTimer() {
    // The flag is read again because the handling itself may have stopped the timer or destroyed
    // the window. Posting a message instead of looping here returns control to the message loop
    // between handlings.
    if (timerRunning_ && events_.onTimer() && timerRunning_) wake_->wake();
  }

  WindowEvents& events_;
  std::shared_ptr<WakePost> wake_ = std::make_shared<WakePost>();
  bool timerRunning_ = false;
  HWND window_ = nullptr;
  HWND status_ = nullptr, speed_ = nullptr, button_ = nullptr;
  HFONT font_ = nullptr;
  RECT barRect_{};
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (current != nullptr) return current->handle(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(kBackgroundColour + 1));
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExW(&windowClass) != 0) return true;
  // The class stays registered after a window is gone, so a second window in the process finds it
  // there and can use it.
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool Win32ProgressWindow::create(const WindowSetup& setup) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registerWindowClass(instance)) return false;

  // Kept if the work area cannot be read: the system then picks the position itself.
  int x = static_cast<int>(CW_USEDEFAULT), y = 0;
  RECT work;
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    centreProgressWindow(work.right - work.left, work.bottom - work.top, x, y);
  }
  // Set before the call because CreateWindowExW already sends messages. While it runs window_ is
  // still null, so handle() passes them to the default procedure.
  current = this;
  window_ = CreateWindowExW(0, kClassName, wide(setup.title), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                            kProgressWindowWidth, kProgressWindowHeight, nullptr, nullptr, instance, nullptr);
  if (window_ == nullptr) return false;

  // Made before the controls, as addControl hands it to each of them.
  font_ = CreateFontW(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Arial");
  RECT client;
  GetClientRect(window_, &client);
  ProgressWindowLayout layout = layoutProgressWindow(client.right, client.bottom);
  status_ = addControl(L"STATIC", setup.statusText, SS_LEFT, layout.status);
  speed_ = addControl(L"STATIC", u"", SS_LEFT, layout.speed);
  button_ = addControl(L"BUTTON", setup.buttonText, BS_PUSHBUTTON | BS_CENTER, layout.button);
  barRect_ = {layout.bar.left, layout.bar.top, layout.bar.right, layout.bar.bottom};

  ShowWindow(window_, setup.showCommand);
  // Paints at once, so the controls and barRect_ must be ready by now, and the owner must be able
  // to answer barFill before create() returns.
  UpdateWindow(window_);
  // Must precede the first wake, which does nothing while no window is set.
  wake_->setWindow(window_);
  timerRunning_ = SetTimer(window_, kTimerId, setup.timerMs, nullptr) != 0;
  // The first handling comes as soon as the loop runs, not a period later.
  if (timerRunning_) wake_->wake();
  return true;
}

void Win32ProgressWindow::paint() {
  PAINTSTRUCT paintStruct;
  HDC dc = BeginPaint(window_, &paintStruct);
  // A copy, because BF_ADJUST shrinks it to the inside of the edge while repaintBar needs the full
  // rectangle. With a two-pixel edge, a bar from 9 to 305 becomes 11 to 303; barFill is asked for
  // 292, and an answer of 146 fills 11 to 157.
  RECT bar = barRect_;
  DrawEdge(dc, &bar, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  int fill = events_.barFill(bar.right - bar.left);
  if (fill > 0) {
    bar.right = bar.left + fill;
    FillRect(dc, &bar, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_GRAYTEXT + 1)));
  }
  EndPaint(window_, &paintStruct);
}

LRESULT Win32ProgressWindow::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != window_) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_DESTROY:
      // The handles are still set here, so exists() answers true while the owner hears of the end.
      PostQuitMessage(events_.onDestroyed());
      return 0;
    case WM_NCDESTROY:
      // The last message a window gets. Clearing the handles turns later text, repaint and destroy
      // calls into no-ops.
      wake_->setWindow(nullptr);
      timerRunning_ = false;
      window_ = status_ = speed_ = button_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_CTLCOLORSTATIC: {
      // Left to the system, the labels paint the button face over the window's
      // own colour; they take the window's background instead.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(kBackgroundColour));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(kBackgroundColour));
    }
    case WM_COMMAND:
      // A click carries the control's id; Enter can arrive from IsDialogMessageW as IDOK.
      if (LOWORD(wParam) == kControlId || LOWORD(wParam) == IDOK) {
        events_.onButton();
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kTimerId) {
        onTimer();
        return 0;
      }
      break;
    case kWakeMessage:
      // Before the handling, so that a wake during it posts a new message; cleared afterwards,
      // that wake would be lost.
      wake_->taken();
      onTimer();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<ProgressWindowUi> createProgressWindowUi(const WindowSetup& setup, WindowEvents& events) {
  auto window = std::make_unique<Win32ProgressWindow>(events);
  // On failure the destructor removes whatever was made and resets current.
  if (!window->create(setup)) return nullptr;
  return window;
}

}  // namespace platform
