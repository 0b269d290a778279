#include "framework/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv::fw {
namespace {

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

// Sends the command line to the primary instance and waits for its answer.
// With HANDLES_COMMAND_LINE and no option entries GApplication neither
// interprets unknown options nor --help, so the arguments travel unread.
void hand_over_and_exit(GApplication* application) {
  std::vector<std::string> args = own_command_line();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  g_application_run(application, static_cast<int>(args.size()), argv.data());
  // The primary's answer does not matter: a later launch always ends with 0.
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace

std::expected<SingleInstanceGuard, std::string> SingleInstanceGuard::acquire(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str()))
    return std::unexpected("\"" + identifier + "\" is not a valid application identifier");
  auto application = adopt(g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GErrorPtr error;
  if (!g_application_register(application.get(), nullptr, out(error)))
    return std::unexpected(std::string("cannot register the application on the session bus: ") +
                           (error ? error->message : "unknown error"));
  if (g_application_get_is_remote(application.get())) hand_over_and_exit(application.get());
  return SingleInstanceGuard(std::move(application));
}

SingleInstanceGuard::SingleInstanceGuard(GObjectPtr<GApplication> application)
    : application_(std::move(application)), handover_(std::make_unique<Handover>()) {
  handler_id_ = g_signal_connect(
      application_.get(), "command-line",
      G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
        // Only later launches reach a registered primary through this signal.
        if (!g_application_command_line_get_is_remote(command_line)) return 0;
        auto& handover = *static_cast<Handover*>(data);
        if (!handover) return 0;
        int argc = 0;
        GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        handover(std::move(args), cwd ? cwd : "");
        return 0;
      }),
      handover_.get());
}

void SingleInstanceGuard::on_handover(Handover handover) { *handover_ = std::move(handover); }

SingleInstanceGuard::~SingleInstanceGuard() {
  if (application_ && handler_id_ != 0) g_signal_handler_disconnect(application_.get(), handler_id_);
}

}  // namespace qv::fw
