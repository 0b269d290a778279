/*
 * Implements the handle by forwarding to the shared AppCore: accessors return its fields, and
 * window requests go to its WindowBackend when there is one. A detached application, whose backend
 * is null, finds no windows, fails each window request with a not-found message and records exit
 * codes instead of ending a loop.
 */
#include "framework/app_handle.h"

#include "framework/app_core.h"

namespace qv::fw {
namespace {

// For label "main" the message reads: window "main" not found: the application has no windows.
Status no_backend(std::string_view label) {
  return std::unexpected("window \"" + std::string(label) + "\" not found: the application has no windows");
}

}  // namespace

AppHandle AppHandle::detached(const AppContext& context) {
  return AppHandle(std::make_shared<AppCore>(context, nullptr));
}

std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  // The returned object holds only the handle and the label; the window can still vanish later, so
  // its requests may then fail in the backend.
  if (!core_->windows || !core_->windows->has_window(label)) return std::nullopt;
  return WebviewWindow(*this, std::string(label));
}

const PathResolver& AppHandle::path() const { return core_->paths; }
const PackageMetadata& AppHandle::package_info() const { return core_->package; }
const std::string& AppHandle::identifier() const { return core_->identifier; }
std::optional<RgbaImage> AppHandle::default_window_icon() const { return core_->window_icon; }

// With a backend nothing is recorded; without one a later call overwrites the earlier code, so the
// last one wins.
void AppHandle::exit(int code) const {
  if (core_->windows) {
    core_->windows->request_exit(code);
    return;
  }
  std::lock_guard lock(core_->exit_mutex);
  core_->detached_exit_code = code;
}

// Objects are only ever added, so each stays alive as long as the AppCore itself.
void AppHandle::retain(std::shared_ptr<void> object) const {
  std::lock_guard lock(core_->retained_mutex);
  core_->retained.push_back(std::move(object));
}

StoppableWork::Lease AppHandle::begin_stoppable_work() const { return core_->stoppable_work.begin(); }

StateStore& AppHandle::state_store() const { return core_->states; }

Status WebviewWindow::show() const {
  auto& backend = app_.core()->windows;
  return backend ? backend->show(label_) : no_backend(label_);
}

Status WebviewWindow::hide() const {
  auto& backend = app_.core()->windows;
  return backend ? backend->hide(label_) : no_backend(label_);
}

Status WebviewWindow::unminimize() const {
  auto& backend = app_.core()->windows;
  return backend ? backend->unminimize(label_) : no_backend(label_);
}

Status WebviewWindow::set_focus() const {
  auto& backend = app_.core()->windows;
  return backend ? backend->set_focus(label_) : no_backend(label_);
}

Status WebviewWindow::eval(std::string script) const {
  auto& backend = app_.core()->windows;
  return backend ? backend->eval(label_, std::move(script)) : no_backend(label_);
}

Status WebviewWindow::load_start_page() const {
  auto& backend = app_.core()->windows;
  return backend ? backend->load_start_page(label_) : no_backend(label_);
}

}  // namespace qv::fw
