#include "framework/single_instance.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "framework/bus_name_owner.h"
#include "sys/process_end.h"

namespace qv::fw {
namespace {

// A primary instance's answers to a later launch's command line. An older
// shell answers kHandedOver to every hand-over.
constexpr int kHandedOver = 0;
// The primary's exit has begun: it shows nothing, and the later launch is to
// take its place once it is gone.
constexpr int kPrimaryEnding = 75;

// Where a later launch's whole command line travels: the platform data of
// its command-line call, under this key, as an array of byte strings.
constexpr const char* kArgumentsKey = "qv-arguments";
// The object data that holds that array in the later launch until it is sent.
constexpr const char* kArgumentsData = "qv-handover-arguments";

// GApplication's add_platform_data, plus the command line held for the
// hand-over.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->add_platform_data(application, builder);
  auto* arguments = static_cast<GVariant*>(g_object_get_data(G_OBJECT(application), kArgumentsData));
  if (arguments != nullptr) g_variant_builder_add(builder, "{sv}", kArgumentsKey, arguments);
}

GType handover_application_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "QvHandoverApplication", sizeof(GApplicationClass),
      +[](gpointer klass, gpointer) { G_APPLICATION_CLASS(klass)->add_platform_data = add_platform_data; },
      sizeof(GApplication), nullptr, GTypeFlags{});
  return type;
}

std::vector<std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.emplace_back(g_get_prgname() ? g_get_prgname() : "");
  return args;
}

// Sends the command line to the primary instance and waits for its answer:
// the primary's status, or 1 when the call failed (GLib then writes why to
// the standard error stream). GApplication's own parser is shown the
// program's name alone, so that no argument acts in the later launch: it
// would take --gapplication-service there (and stay on as a service instead
// of handing over), and refuse arguments beside it. The whole command line
// travels in the platform data instead, unread.
int hand_over(GApplication* application) {
  std::vector<std::string> args = own_command_line();
  std::vector<const char*> strv;
  for (const auto& arg : args) strv.push_back(arg.c_str());
  strv.push_back(nullptr);
  g_object_set_data_full(G_OBJECT(application), kArgumentsData,
                         g_variant_ref_sink(g_variant_new_bytestring_array(strv.data(), -1)),
                         reinterpret_cast<GDestroyNotify>(g_variant_unref));
  char* program_only[] = {args.front().data(), nullptr};
  return g_application_run(application, 1, program_only);
}

// The later launch's command line: the one it sent in the platform data, or,
// from a launch that sends none, the arguments of the call itself.
std::vector<std::string> handed_over_arguments(GApplicationCommandLine* command_line) {
  std::vector<std::string> args;
  GVariantPtr platform_data(g_application_command_line_get_platform_data(command_line));
  GVariantPtr sent(platform_data ? g_variant_lookup_value(platform_data.get(), kArgumentsKey,
                                                          G_VARIANT_TYPE_BYTESTRING_ARRAY)
                                 : nullptr);
  if (sent) {
    gsize count = 0;
    GStrvPtr strv(g_variant_dup_bytestring_array(sent.get(), &count));
    for (gsize i = 0; i < count; ++i) args.emplace_back(strv.get()[i]);
    return args;
  }
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  return args;
}

}  // namespace

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const std::string& identifier,
                                                                             std::chrono::milliseconds ending_limit) {
  if (!g_application_id_is_valid(identifier.c_str()))
    return std::unexpected("\"" + identifier + "\" is not a valid application identifier");
  // The session bus's shared connection, the one GApplication registers on.
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + ending_limit;
  bool registered_past_limit = false;
  for (;;) {
    // The primary a registration meets, if any: a registration that fails
    // against it, or a hand-over it does not take, waits for it to go.
    std::optional<std::string> primary = bus_name_owner(bus.get(), identifier);
    auto application = adopt(G_APPLICATION(g_object_new(handover_application_type(), "application-id",
                                                        identifier.c_str(), "flags", G_APPLICATION_HANDLES_COMMAND_LINE,
                                                        nullptr)));
    GErrorPtr error;
    std::string failure;
    if (!g_application_register(application.get(), nullptr, out(error))) {
      failure = std::string("cannot register the application on the session bus: ") +
                (error ? error->message : "unknown error");
      if (!primary) return std::unexpected(failure);
    } else if (!g_application_get_is_remote(application.get())) {
      return SingleInstanceGuard(std::move(application));
    } else {
      const int status = hand_over(application.get());
      if (status == kHandedOver) sys::end_process(0);
      failure = status == kPrimaryEnding ? "the running instance is ending and did not end in time"
                                         : "cannot hand over to the running instance";
      // It took the name after the look-up: the one met is the owner now, or
      // has gone already.
      if (!primary) primary = bus_name_owner(bus.get(), identifier);
    }
    if (primary && !wait_for_owner_to_go(bus.get(), identifier, *primary, deadline))
      return std::unexpected(failure);
    // The instance met has gone, which is what the limit waits for: one more
    // registration, even past the limit (a hand-over the ending instance
    // held until it went, say), and no more after it.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (registered_past_limit) return std::unexpected(failure);
      registered_past_limit = true;
    }
  }
}

SingleInstanceGuard::SingleInstanceGuard(GObjectPtr<GApplication> application)
    : application_(std::move(application)), handover_(std::make_unique<Handover>()) {
  handler_id_ = g_signal_connect(
      application_.get(), "command-line",
      G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
        // Only later launches reach a registered primary through this signal.
        if (!g_application_command_line_get_is_remote(command_line)) return kHandedOver;
        auto& handover = *static_cast<Handover*>(data);
        if (!handover) return kHandedOver;
        std::vector<std::string> args = handed_over_arguments(command_line);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        return handover(std::move(args), cwd ? cwd : "") ? kHandedOver : kPrimaryEnding;
      }),
      handover_.get());
}

void SingleInstanceGuard::on_handover(Handover handover) { *handover_ = std::move(handover); }

SingleInstanceGuard::~SingleInstanceGuard() {
  if (application_ && handler_id_ != 0) g_signal_handler_disconnect(application_.get(), handler_id_);
}

}  // namespace qv::fw
