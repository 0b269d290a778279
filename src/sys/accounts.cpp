/*
 * Reads the system group and password databases through the reentrant name-service calls, behind
 * the AccountDatabase interface. From any such database it then decides whether a group belongs to
 * one uid alone. Both readers start with a 16 KiB buffer, double it on ERANGE up to the cap, and
 * then give up. The password walk is bracketed by a scoped object, so endpwent runs on every
 * return path. is_private_group_of reads the group and every account once, then checks both the
 * primary-group holders and the listed members.
 */
#include "sys/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace qv::sys {
namespace {

// Entries larger than this are not read: far beyond any real group or
// account, and a bound on what a broken name service can make us allocate.
constexpr std::size_t kEntryBufferCap = 4 * 1024 * 1024;

class PasswordWalk {
 public:
  PasswordWalk() { ::setpwent(); }
  ~PasswordWalk() { ::endpwent(); }
  PasswordWalk(const PasswordWalk&) = delete;
  PasswordWalk& operator=(const PasswordWalk&) = delete;
};

class SystemAccounts final : public AccountDatabase {
 public:
  std::optional<Group> group(gid_t gid) const override {
    std::vector<char> buffer(16 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    for (;;) {
      const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
      // 16 KiB grows through 32 KiB, 64 KiB and so on to 4 MiB. Another ERANGE at 4 MiB falls
      // through to the nullopt below.
      if (error == ERANGE && buffer.size() < kEntryBufferCap) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (error != 0 || found == nullptr) return std::nullopt;
      break;
    }
    Group result{.name = found->gr_name ? found->gr_name : "", .members = {}};
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
      result.members.emplace_back(*member);
    return result;
  }

  std::optional<std::vector<Account>> accounts() const override {
    std::vector<Account> result;
    std::vector<char> buffer(16 * 1024);
    PasswordWalk walk;
    for (;;) {
      struct passwd entry {};
      struct passwd* found = nullptr;
      // ERANGE leaves the walk where it was, so the entry is read again.
      const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE && buffer.size() < kEntryBufferCap) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      // ENOENT, or no entry with no error, is the end of the database. Any other error gives
      // nullopt rather than a partial list.
      if (error == ENOENT || (error == 0 && found == nullptr)) return result;
      if (error != 0) return std::nullopt;
      result.push_back(
          {.name = found->pw_name ? found->pw_name : "", .uid = found->pw_uid, .primary_gid = found->pw_gid});
    }
  }
};

}  // namespace

const AccountDatabase& system_accounts() {
  static const SystemAccounts accounts;
  return accounts;
}

bool is_private_group_of(const AccountDatabase& database, gid_t gid, uid_t owner) {
  const auto group = database.group(gid);
  if (!group) return false;
  const auto accounts = database.accounts();
  if (!accounts) return false;

  bool owner_belongs = false;
  for (const Account& account : *accounts) {
    if (account.primary_gid != gid) continue;
    // Another uid holding the group as its primary group makes it shared at once.
    if (account.uid != owner) return false;
    owner_belongs = true;
  }
  for (const std::string& member : group->members) {
    const auto account = std::find_if(accounts->begin(), accounts->end(),
                                      [&](const Account& a) { return a.name == member; });
    // A listed name with no account, or one with another uid, fails the check. Another name
    // carrying the owner's uid still counts as the owner.
    if (account == accounts->end() || account->uid != owner) return false;
    owner_belongs = true;
  }
  // False when neither list ties the owner to the group, which covers a group with no holders at
  // all.
  return owner_belongs;
}

}  // namespace qv::sys
