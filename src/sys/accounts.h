#pragma once
// The system's user and group databases, behind a small interface so that a
// test can supply databases of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::sys {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t primary_gid = 0;
};

struct Group {
  std::string name;
  std::vector<std::string> members;  // its member list: not those who have it as primary group
};

class AccountDatabase {
 public:
  virtual ~AccountDatabase() = default;
  // The group with this id; nullopt when there is none or it cannot be read.
  virtual std::optional<Group> group(gid_t gid) const = 0;
  // Every account; nullopt when the database cannot be read to its end.
  virtual std::optional<std::vector<Account>> accounts() const = 0;
};

// The system's databases through the name service (getgrgid_r, and a walk
// with getpwent_r). The walk's position is the process's one: one walk at a
// time, and nothing else of the process walks the password database.
const AccountDatabase& system_accounts();

// Whether the group is the private group of the owner (a uid): the owner
// belongs to it, as its primary group or by its member list, and no other
// account does (an account of another name with the owner's uid counts as
// the owner). False when a database cannot be read, or a member name is no
// account's: nobody then can say who would write through the group. A group
// without any member is no one's private group either, as programs that run
// with that group (set-group-ID ones) may write through it.
bool is_private_group_of(const AccountDatabase& accounts, gid_t gid, uid_t owner);

}  // namespace qv::sys
