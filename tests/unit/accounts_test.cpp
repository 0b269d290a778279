#include "sys/accounts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// The system's databases, read through the name service, hold the process's
// own account and its primary group.
TEST(SystemAccounts, HoldTheProcessesOwnAccountAndItsGroup) {
  std::vector<char> buffer(64 * 1024);
  passwd entry{};
  passwd* own = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &own) != 0 || own == nullptr)
    GTEST_SKIP() << "the process's uid has no account here";

  const auto accounts = qv::sys::system_accounts().accounts();
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(std::any_of(accounts->begin(), accounts->end(), [&](const qv::sys::Account& account) {
    return account.name == own->pw_name && account.uid == own->pw_uid && account.primary_gid == own->pw_gid;
  }));
  // A second walk starts from the beginning again.
  EXPECT_EQ(qv::sys::system_accounts().accounts()->size(), accounts->size());
  EXPECT_TRUE(qv::sys::system_accounts().group(own->pw_gid).has_value());
}

}  // namespace
