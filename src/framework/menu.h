#pragma once
// Menus for the tray icon, exported over D-Bus (com.canonical.dbusmenu).
#include <expected>
#include <memory>
#include <string>
#include <vector>


namespace qv::fw {

struct MenuItemSpec {
  enum class Kind { Text, Separator } kind = Kind::Text;
  std::string id;    // text items only
  std::string text;  // text items only
};

// A built menu: the items in the order they were added.
class Menu {
 public:
  const std::vector<MenuItemSpec>& items() const { return items_; }

 private:
  friend class MenuBuilder;
  std::vector<MenuItemSpec> items_;
};

class MenuBuilder {
 public:
  MenuBuilder& text(std::string id, std::string text);
  MenuBuilder& separator();
  // Fails when an item cannot be created (an empty or repeated id).
  std::expected<Menu, std::string> build();

 private:
  std::vector<MenuItemSpec> items_;
};

}  // namespace qv::fw
