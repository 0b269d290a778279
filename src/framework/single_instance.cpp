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

// An ending instance's exit is bounded at about 10 s (its runtime's shutdown
// blocks it that long at most); a later launch waits for it a little longer.
constexpr auto kEndingPrimaryLimit = std::chrono::seconds(15);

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
// the standard error stream). With HANDLES_COMMAND_LINE and no option
// entries GApplication neither interprets unknown options nor --help, so
// the arguments travel unread.
int hand_over(GApplication* application) {
  std::vector<std::string> args = own_command_line();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return g_application_run(application, static_cast<int>(args.size()), argv.data());
}

}  // namespace

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str()))
    return std::unexpected("\"" + identifier + "\" is not a valid application identifier");
  // The session bus's shared connection, the one GApplication registers on.
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + kEndingPrimaryLimit;
  for (;;) {
    // The primary a registration meets, if any: a registration that fails
    // against it, or a hand-over it does not take, waits for it to go.
    std::optional<std::string> primary = bus_name_owner(bus.get(), identifier);
    auto application = adopt(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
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
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(failure);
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
        int argc = 0;
        GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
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
