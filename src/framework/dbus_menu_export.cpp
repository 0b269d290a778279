#include "framework/dbus_menu_export.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "framework/gobject_ptr.h"

namespace qv::fw {

namespace {

// One exported text item and the id its clicks report.
struct ItemBinding {
  const DbusMenuExport::ClickHandler* on_click;
  std::string id;
  GObjectPtr<DbusmenuMenuitem> menuitem;
};

// libdbusmenu answers the host's Event call at once and emits
// "item-activated" later from a default-main-context timeout, so this runs on
// the main thread, outside the D-Bus dispatch.
void on_item_activated(DbusmenuMenuitem*, guint /*timestamp*/, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  if (*binding->on_click) (*binding->on_click)(binding->id);
}

}  // namespace

struct DbusMenuExport::State {
  GObjectPtr<DbusmenuMenuitem> root;
  std::vector<GObjectPtr<DbusmenuMenuitem>> separators;
  std::vector<std::unique_ptr<ItemBinding>> items;
  GObjectPtr<DbusmenuServer> server;
};

DbusMenuExport::DbusMenuExport(const std::string& object_path, const Menu& menu, ClickHandler on_click)
    : object_path_(object_path), on_click_(std::move(on_click)), state_(std::make_unique<State>()) {
  state_->root.reset(dbusmenu_menuitem_new());
  dbusmenu_menuitem_property_set(state_->root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const auto& spec : menu.items()) {
    GObjectPtr<DbusmenuMenuitem> menuitem(dbusmenu_menuitem_new());
    dbusmenu_menuitem_child_append(state_->root.get(), menuitem.get());
    if (spec.kind == MenuItemSpec::Kind::Separator) {
      dbusmenu_menuitem_property_set(menuitem.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      state_->separators.push_back(std::move(menuitem));
      continue;
    }
    dbusmenu_menuitem_property_set(menuitem.get(), DBUSMENU_MENUITEM_PROP_LABEL, spec.text.c_str());
    auto binding = std::make_unique<ItemBinding>(ItemBinding{&on_click_, spec.id, std::move(menuitem)});
    g_signal_connect(binding->menuitem.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(on_item_activated), binding.get());
    state_->items.push_back(std::move(binding));
  }
  state_->server.reset(dbusmenu_server_new(object_path_.c_str()));
  dbusmenu_server_set_root(state_->server.get(), state_->root.get());
}

DbusMenuExport::~DbusMenuExport() {
  // libdbusmenu may still hold the items (a queued event); no click may reach
  // a freed binding.
  for (const auto& binding : state_->items)
    g_signal_handlers_disconnect_by_data(binding->menuitem.get(), binding.get());
  state_.reset();
}

}  // namespace qv::fw
