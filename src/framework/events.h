#pragma once
// Events the framework delivers to the application's handlers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv::fw {

// PageFailed: the window's page did not come, or went (see PageFailure).
// OwnPageReloading: a page of the application's own (its start page) asks to
// be loaded again by itself, as its reload button or keys do; the handler may
// prevent it (prevent()) and send the window elsewhere instead.
enum class WindowEventKind {
  CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, PageFailed, OwnPageReloading };

// Why a window shows no page of the address it was sent to.
enum class PageFailureKind {
  RestrictedPort,      // the engine never connects to this port for a page
  UnsupportedAddress,  // not an address a window shows (file:, javascript:, an unknown scheme, no address at all)
  NetworkError,        // nothing answered: connection refused, host or server gone, time-out
  LoadError,           // any other failure of the main frame's load
  ProcessCrashed,      // the web process that rendered the page ended
  ProcessOutOfMemory,  // the engine ended the web process for its memory use
  ProcessTerminated,   // the web process was ended on request
};

struct PageFailure {
  PageFailureKind kind = PageFailureKind::LoadError;
  std::string uri;                   // the address that failed, or the page shown when the process ended
  std::optional<std::uint16_t> port;  // the address's explicit port, when it has one
  std::string message;               // the engine's own words, for the log; may be empty
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, std::function<void()> prevent = {})
      : kind_(kind), prevent_(std::move(prevent)) {}
  explicit WindowEvent(PageFailure failure) : kind_(WindowEventKind::PageFailed), failure_(std::move(failure)) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() const { prevent(); }
  // For CloseRequested and OwnPageReloading: what was asked for does not happen.
  void prevent() const {
    if (prevent_) prevent_();
  }
  // Set for PageFailed only.
  const std::optional<PageFailure>& page_failure() const { return failure_; }

 private:
  WindowEventKind kind_;
  std::function<void()> prevent_;
  std::optional<PageFailure> failure_;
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
