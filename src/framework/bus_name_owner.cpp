/*
 * Asks the D-Bus daemon which unique name owns a well-known name, and blocks until a given owner
 * lets that name go or a deadline passes. The wait pushes a fresh main context as the thread
 * default, so its NameOwnerChanged subscription and its timeout are dispatched there and nowhere
 * else. RAII holders destroy the timeout, unsubscribe and pop the context, in that order, on every
 * return. The signal callback and the timeout report through flags in a stack OwnerWait that the
 * wait's loop checks.
 */
#include "framework/bus_name_owner.h"

#include <memory>

#include "framework/gobject_ptr.h"

namespace qv::fw {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

struct GSourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// A main context of the calling thread's own for as long as it lives, so the
// wait dispatches only what it subscribed to itself.
class OwnMainContext {
 public:
  // Pushed first: GDBus attaches a signal subscription to the context that is thread-default when
  // it is made.
  OwnMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnMainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnMainContext(const OwnMainContext&) = delete;
  OwnMainContext& operator=(const OwnMainContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

class SignalSubscription {
 public:
  SignalSubscription(GDBusConnection* bus, guint id) : bus_(bus), id_(id) {}
  ~SignalSubscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

 private:
  GDBusConnection* bus_;
  guint id_;
};

// Holds the caller's owner string by reference, so it lives only for the one call.
struct OwnerWait {
  const std::string& owner;
  bool gone = false;
  bool timed_out = false;
};

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto& wait = *static_cast<OwnerWait*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* old_owner = nullptr;
  // The signal's arguments are name, old owner, new owner; the old one matching means the name
  // left `owner`, whether it was released or passed on.
  g_variant_get_child(parameters, 1, "&s", &old_owner);
  if (wait.owner == old_owner) wait.gone = true;
}

}  // namespace

std::optional<std::string> bus_name_owner(GDBusConnection* bus, const std::string& name) {
  if (bus == nullptr) return std::nullopt;
  GVariantPtr reply(
      g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusInterface, "GetNameOwner",
                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // A name nobody owns draws an error reply; that error is dropped and reads as nullopt.
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  // "&s" borrows from the reply, so the string is copied before the reply is freed.
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner);
}

bool wait_for_owner_to_go(GDBusConnection* bus, const std::string& name, const std::string& owner,
                          std::chrono::steady_clock::time_point deadline) {
  // With no bus there is no owner to wait for.
  if (bus == nullptr) return true;
  OwnMainContext context;
  OwnerWait wait{owner};
  // Subscribed before the owner is looked up, so that a change between the
  // two cannot be missed.
  SignalSubscription subscription(
      bus, g_dbus_connection_signal_subscribe(bus, kBusName, kBusInterface, "NameOwnerChanged", kBusPath,
                                              name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed,
                                              &wait, nullptr));
  // Already another owner, or none: nullopt differs from `owner`, so this returns true at once.
  if (bus_name_owner(bus, name) != owner) return true;

  // Rounded up: 0.3 ms left becomes a 1 ms timer instead of 0, and a deadline already past returns
  // false without waiting.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  std::unique_ptr<GSource, GSourceDestroy> timeout(g_timeout_source_new(static_cast<guint>(left.count())));
  g_source_set_callback(
      timeout.get(),
      +[](gpointer data) -> gboolean {
        static_cast<OwnerWait*>(data)->timed_out = true;
        // Fires once; GSourceDestroy still destroys and unrefs the source on return.
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timeout.get(), context.get());

  while (!wait.gone && !wait.timed_out) g_main_context_iteration(context.get(), TRUE);
  // When the signal and the timeout come in the same iteration, the owner having gone still wins.
  return wait.gone;
}

}  // namespace qv::fw
