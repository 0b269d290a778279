#pragma once
// Per-user folders, formed anew on every call. Only the temporary folder is
// created here (see temp_dir); the others are left to their users.
//   local data   = $XDG_DATA_HOME (when absolute) else $HOME/.local/share, + identifier
//   roaming data = $XDG_CONFIG_HOME (when absolute) else $HOME/.config, + identifier
//   log          = local data + "logs"
//   resource     = the folder of /proc/self/exe
//   temporary    = $XDG_RUNTIME_DIR (when absolute), else the user's own
//                  folder "<identifier>-<uid>" in $TMPDIR (when absolute) else
//                  /tmp, created 0700 if missing
// A folder cannot be obtained when neither its variable nor $HOME gives an
// absolute path.
#include <expected>
#include <filesystem>
#include <string>

namespace qv::fw {

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  std::expected<std::filesystem::path, std::string> app_log_dir() const;
  std::expected<std::filesystem::path, std::string> resource_dir() const;
  // The only per-user folder that may be created here. Fails, with a text
  // that names the folder and the reason, unless the folder is a real folder
  // (not a link) owned by the effective user and not writable by group or
  // others, so that no other user can plant or redirect what is kept there.
  std::expected<std::filesystem::path, std::string> temp_dir() const;

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace qv::fw
