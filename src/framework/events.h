#pragma once
// Events the framework delivers to the application's handlers.
#include <cstdint>
#include <functional>
#include <string>

namespace qv::fw {

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, std::function<void()> prevent_close = {})
      : kind_(kind), prevent_close_(std::move(prevent_close)) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() const {
    if (prevent_close_) prevent_close_();
  }

 private:
  WindowEventKind kind_;
  std::function<void()> prevent_close_;
};

// Ready once the loop runs; ExitRequested when an exit was asked for (the
// handler never prevents it); Exit last, after the loop has ended.
enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };

// Always a click with its button released: a StatusNotifierItem host reports
// a click as one call, made once the button is up, and reports neither a
// press, a double click nor the pointer's motion.
struct TrayIconEvent {
  MouseButton button = MouseButton::Left;
  std::int32_t x = 0, y = 0;  // pointer position; not used by the shell
};

}  // namespace qv::fw
