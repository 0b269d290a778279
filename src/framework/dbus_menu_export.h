#pragma once
// A Menu exported on the session bus as com.canonical.dbusmenu (with
// libdbusmenu-glib). Framework only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/menu.h"

namespace qv::fw {

class DbusMenuExport {
 public:
  // Called on the main thread with the item's id when a host reports a
  // "clicked" event on a text item.
  using ClickHandler = std::function<void(const std::string& id)>;

  // Exports the items under a root item at object_path. The export itself
  // completes asynchronously on the default main context.
  DbusMenuExport(const std::string& object_path, const Menu& menu, ClickHandler on_click);
  ~DbusMenuExport();
  DbusMenuExport(const DbusMenuExport&) = delete;
  DbusMenuExport& operator=(const DbusMenuExport&) = delete;

 private:
  std::string object_path_;
  ClickHandler on_click_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::fw
