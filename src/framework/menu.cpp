#include "framework/menu.h"

#include <set>

namespace qv::fw {

MenuBuilder& MenuBuilder::text(std::string id, std::string text) {
  items_.push_back({MenuItemSpec::Kind::Text, std::move(id), std::move(text)});
  return *this;
}

MenuBuilder& MenuBuilder::separator() {
  items_.push_back({MenuItemSpec::Kind::Separator, {}, {}});
  return *this;
}

std::expected<Menu, std::string> MenuBuilder::build() {
  // A menu event names its item only by id, so an id that is empty or shared
  // by two items could never be told apart: refuse such a menu here.
  std::set<std::string> seen;
  for (const auto& item : items_) {
    if (item.kind != MenuItemSpec::Kind::Text) continue;
    if (item.id.empty()) return std::unexpected("menu item \"" + item.text + "\" has an empty id");
    if (!seen.insert(item.id).second) return std::unexpected("duplicate menu item id \"" + item.id + "\"");
  }
  Menu menu;
  menu.items_ = std::move(items_);
  items_.clear();
  return menu;
}

}  // namespace qv::fw
