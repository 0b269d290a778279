/*
 * Tests how resolve_packaged_runtime_in picks a client runtime: an entry named client-runtime in
 * the resource folder is returned as it is, and otherwise client-runtime.tar.gz is unpacked under
 * base/bundled-client/<version> and that folder is returned, or none on failure. Each test starts
 * in a fresh temporary folder, with umask 022 set by the fixture and put back afterwards. Archives
 * are built with the tar helpers, some cut short, huge, or holding links and odd modes, and each
 * result is checked on disk: the .bundle-ready marker holding the archive's absolute path, no
 * leftover .partial- folders, and the final modes. Forked children cover another user, a kill in
 * the middle of an unpack and two resolvers at once, and a stop token covers a resolver that is
 * stopped while it waits or unpacks.
 */
#include "runtime/packaged_runtime.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "sys/file_lock.h"

namespace {

namespace fs = std::filesystem;
using qv::resolve_packaged_runtime_in;
using namespace qv::test;

// The paths mirror where the resolver looks (resources), where it unpacks (base) and the folder it
// must return for version 0.1.0-alpha.
class PackagedRuntime : public testing::Test {
 protected:
  // Declared first because members are initialized in declaration order, and every path below is
  // built from tmp.
  TempDir tmp{"qv-packaged"};
  fs::path resources = tmp / "resources";
  fs::path base = tmp / "base";
  fs::path archive = resources / "client-runtime.tar.gz";
  // The expected result of every successful unpack; tests compare resolve() against it.
  fs::path extraction = base / "bundled-client" / "0.1.0-alpha";

  mode_t saved_umask = 0;

  void SetUp() override {
    fs::create_directories(resources);
    // A fixed umask 022 makes the expected modes predictable, and the world-writable case depends
    // on it.
    saved_umask = ::umask(022);
  }
  void TearDown() override { ::umask(saved_umask); }

  // Always asks for version 0.1.0-alpha, the last component of extraction, and passes no stop
  // token.
  std::optional<fs::path> resolve() { return resolve_packaged_runtime_in(resources, base, "0.1.0-alpha"); }

  void write_runtime_archive() {
    // A small valid archive that has the top entry quorvale-client-runtime; an extraction is
    // reused only when both this entry and the marker are present.
    write_tar_gz(archive, {file("quorvale-client-runtime", "#!/bin/sh\n", 0755), folder("_internal"),
                           file("_internal/build_profile.json", "{}")});
  }
};

TEST_F(PackagedRuntime, UnpacksOnceAndThenReusesWithoutOpeningTheArchive) {
  write_runtime_archive();
  ASSERT_EQ(resolve(), extraction);
  EXPECT_EQ(read_bytes(extraction / "quorvale-client-runtime"), "#!/bin/sh\n");
  EXPECT_EQ(read_bytes(extraction / "_internal/build_profile.json"), "{}");
  // The marker holds exactly the archive's absolute path.
  EXPECT_EQ(read_bytes(extraction / ".bundle-ready"), fs::absolute(archive).string()) << "no line break";

  // Garbage in place of the archive shows that it is not read again, and a
  // file added to the extraction shows that nothing was unpacked anew.
  write_bytes(archive, "not an archive");
  write_bytes(extraction / "kept", "k");
  // The second call succeeds even though the archive is now garbage.
  EXPECT_EQ(resolve(), extraction);
  EXPECT_TRUE(fs::exists(extraction / "kept"));
}

TEST_F(PackagedRuntime, AnIncompleteExtractionIsRemovedWholeAndUnpackedAgain) {
  write_runtime_archive();
  struct Case {
    const char* label;
    bool marker;
    bool top_entry;
  };
  // Each case lacks the marker, the top entry, or both, so none of them may be reused.
  for (const Case& c : {Case{"marker without top entry", true, false}, Case{"top entry without marker", false, true},
                        Case{"stale files only", false, false}}) {
    SCOPED_TRACE(c.label);
    fs::remove_all(extraction);
    fs::create_directories(extraction / "stale");
    write_bytes(extraction / "stale/file", "s");
    // A read-only folder that still holds a file checks that the old extraction is removed anyway.
    fs::permissions(extraction / "stale", fs::perms::owner_read | fs::perms::owner_exec);  // read-only leftovers
    if (c.marker) write_bytes(extraction / ".bundle-ready", "old");
    if (c.top_entry) write_bytes(extraction / "quorvale-client-runtime", "old");
    ASSERT_EQ(resolve(), extraction);
    EXPECT_FALSE(fs::exists(extraction / "stale"));
    EXPECT_EQ(read_bytes(extraction / "quorvale-client-runtime"), "#!/bin/sh\n");
    EXPECT_EQ(read_bytes(extraction / ".bundle-ready"), fs::absolute(archive).string());
  }
}

TEST_F(PackagedRuntime, AnArchiveWithoutTheTopEntryIsUnpackedOnEveryCall) {
  // No quorvale-client-runtime entry, so the extraction never counts as complete; its only folder
  // is 0555 and holds a 0444 file.
  write_tar_gz(archive, {folder("ro", 0555), file("ro/only", "o", 0444)});
  ASSERT_EQ(resolve(), extraction);
  // A file added after the first unpack must be gone afterwards, which shows that the second call
  // replaced the whole folder.
  write_bytes(extraction / "added", "a");
  ASSERT_EQ(resolve(), extraction) << "a read-only folder of the last extraction does not block its removal";
  EXPECT_FALSE(fs::exists(extraction / "added"));
  EXPECT_EQ(read_bytes(extraction / "ro/only"), "o");
}

TEST_F(PackagedRuntime, AFailedUnpackGivesNoneAndLeavesNothing) {
  const std::string tar = ustar_header("quorvale-client-runtime", 2) + tar_data("ok");
  std::string gz = gzip_bytes(tar + ustar_header("more", 100'000) + tar_data(std::string(100'000, 'm')) + kTarEnd);
  // A valid first entry, then a 100,000-byte entry, with the last 20 bytes of the gzip stream cut
  // off, so unpacking fails partway through.
  write_bytes(archive, gz.substr(0, gz.size() - 20));
  EXPECT_EQ(resolve(), std::nullopt);
  // The failure must also remove what was unpacked before it.
  EXPECT_FALSE(fs::exists(extraction));

  write_runtime_archive();
  EXPECT_EQ(resolve(), extraction) << "the next call starts over";
}

TEST_F(PackagedRuntime, TheResourceFolderEntryWinsWhateverItIs) {
  write_runtime_archive();
  // Even a plain file named client-runtime is returned, and the archive is left unopened.
  write_bytes(resources / "client-runtime", "a file, not a folder");
  EXPECT_EQ(resolve(), resources / "client-runtime");
  EXPECT_FALSE(fs::exists(base)) << "nothing unpacked";

  fs::remove(resources / "client-runtime");
  fs::create_directories(resources / "client-runtime");
  EXPECT_EQ(resolve(), resources / "client-runtime");
}

TEST_F(PackagedRuntime, WithoutFolderOrArchiveAnOldExtractionIsNotUsed) {
  write_runtime_archive();
  ASSERT_EQ(resolve(), extraction);
  fs::remove(archive);
  // An extraction is used only while its archive exists; without it the resolver gives none and
  // leaves the old extraction alone.
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_TRUE(fs::exists(extraction / ".bundle-ready")) << "and it is left alone";
}

// Names in "bundled-client" other than the lock file.
std::vector<std::string> bundled_names(const fs::path& base) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads avoid exceptions, so a missing bundled-client folder gives an empty
  // list.
  for (fs::directory_iterator it(base / "bundled-client", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ".unpack.lock") names.push_back(it->path().filename().string());
  return names;
}

// True when a name in bundled-client contains .partial-, which is where an unpack still in
// progress lives.
bool has_partial(const fs::path& base) {
  for (const std::string& name : bundled_names(base))
    if (name.find(".partial-") != std::string::npos) return true;
  return false;
}

// Runs the body in a forked child and gives its exit status (-1 when it did
// not exit by itself). The child never returns into the test framework.
int exit_status_of(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // -1 covers both a failed waitpid and a child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
pid_t start_child(const std::function<int()>& body) {
  std::fflush(stdout);  // or the child's exit prints the parent's pending lines again
  const pid_t child = ::fork();
  // _exit skips static destructors and the test framework's teardown in the child; the int from
  // body becomes the exit status, which keeps only its low 8 bits.
  if (child == 0) ::_exit(body());
  return child;
}

std::string random_bytes(std::size_t size) {
  // splitmix64, eight bytes per step: incompressible, the same on every run,
  // and cheap in a debug build under a sanitizer.
  std::string data(size, '\0');
  std::uint64_t state = 11;
  for (std::size_t at = 0; at < size; at += sizeof state) {
    std::uint64_t word = (state += 0x9e3779b97f4a7c15ull);
    word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9ull;
    word = (word ^ (word >> 27)) * 0x94d049bb133111ebull;
    word ^= word >> 31;
    // std::min handles a last step shorter than eight bytes: for size 10 the second step copies 2
    // bytes, and for 8,000,000 every step copies 8.
    std::memcpy(data.data() + at, &word, std::min(sizeof word, size - at));
  }
  return data;
}

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

// Each case writes an archive, runs the resolver in one of five ways, and then checks the result,
// leftovers, the marker, the untouched outside file, the payload and the modes.
TEST_F(PackagedRuntime, HostileArchives) {
  // BeforeItsTail: once, and well before the time that reading the archive's
  // gigabytes of tail would take (the other cases read what they read).
  enum class Run { Once, BeforeItsTail, AsOtherUser, KilledMidway, TwoAtOnce };
  struct Case {
    const char* label;
    std::function<void()> write;
    Run run;
    bool resolves;
    // The permission bits, masked with 07777, of named entries; they are checked only when the
    // case resolves.
    std::map<std::string, unsigned> modes;  // expected in the extraction
  };
  // The top entry as raw tar bytes, a 10-byte regular file with mode 0755, reused by the archives
  // built by hand.
  const std::string top = ustar_header("quorvale-client-runtime", 10, '0', 0755) + tar_data("#!/bin/sh\n");
  // Random bytes do not compress, so the archive itself stays about 8 MB.
  const std::string payload = random_bytes(8'000'000);
  const std::string tar_8mb = top + ustar_header("payload.bin", payload.size()) + tar_data(payload) + kTarEnd;
  // Compressed once for the cases that share it: under a sanitizer each
  // compression of the payload costs a second.
  const std::string gz_8mb = gzip_bytes(tar_8mb);
  // A gzip member left without its end, so cases can append more deflated data to the same member
  // after the tar end block.
  const std::string gz_8mb_open = gzip_parts({{tar_8mb}}, false);
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  // The link case must not write through to this file, which is checked after every case that
  // resolves.
  write_bytes(outside / "secret", "original");

  const std::vector<Case> cases = {
      // Each tail is cut before its end: reading it through would fail.
      {"end block, then 8 GiB of zeros in its member",
       [&] { write_bytes(archive, gz_8mb_open + deflated_zeros(8 * kGiB)); }, Run::BeforeItsTail, true, {}},
      {"end block, then a member of 8 GiB of zeros",
       [&] { write_bytes(archive, gz_8mb + gzip_parts({{"", 8 * kGiB}}, false)); }, Run::BeforeItsTail, true, {}},
      {"member cut 16 MiB past the end block",
       [&] { write_bytes(archive, gz_8mb_open + deflated_zeros(16 * kMiB)); }, Run::Once, true, {}},
      {"member cut 64 KiB past the end block is still checked",
       [&] { write_bytes(archive, gz_8mb_open + deflated_zeros(64 * 1024)); }, Run::Once, false, {}},
      {"marker entry first, then a failure after 64 MiB",
       [&] {
         // The marker entry comes first, then a 128 MiB entry of which only 64 MiB is present, so
         // a marker written early must not make the failed unpack count.
         write_bytes(archive, gzip_parts({{ustar_header(".bundle-ready", 0) + top + ustar_header("big.bin", 128 * kMiB),
                                           64 * kMiB}},
                                         false));
       },
       Run::Once, false, {}},
      {"marker entry is a link to a file outside",
       [&] { write_tar_gz(archive, {sym_link(".bundle-ready", (outside / "secret").string()), file("quorvale-client-runtime", "x")}); },
       Run::Once, true, {}},
      {"marker entry is a read-only folder",
       [&] {
         // A read-only folder with a read-only file in it takes the marker's place, yet the final
         // marker must be a regular file.
         write_tar_gz(archive, {folder(".bundle-ready", 0555), file(".bundle-ready/x", "x", 0444),
                                file("quorvale-client-runtime", "x")});
       },
       Run::Once, true, {}},
      {"killed by SIGKILL mid-unpack, marker entry first",
       [&] {
         // The second part closes the archive, so an unkilled run would complete; the 64 MiB entry
         // makes sure the 16 MiB size limit is crossed inside it.
         write_bytes(archive, gzip_parts({{ustar_header(".bundle-ready", 0) + top + ustar_header("big.bin", 64 * kMiB),
                                           64 * kMiB},
                                          {kTarEnd}}));
       },
       Run::KilledMidway, true, {}},
      {"two resolvers at once in two processes, 8 rounds", [&] { write_bytes(archive, gz_8mb); },
       Run::TwoAtOnce, true, {}},
      {"0644 folder, unpacked by a user other than root",
       [&] {
         // Without its execute bit, a user other than root cannot create lib/sub inside lib, yet
         // the final modes must match the archive's.
         write_tar_gz(archive, {file("quorvale-client-runtime", "x", 0755), folder("lib", 0644),
                                folder("lib/sub", 0755), file("lib/sub/mod.py", "m")});
       },
       Run::AsOtherUser, true, {{"lib", 0644}, {"lib/sub", 0755}, {"lib/sub/mod.py", 0644}}},
      {"world-writable modes under umask 022",
       [&] {
         // The expected modes drop the group and other write bits and the setuid and sticky bits:
         // 0777, 01777 and 04777 all become 0755, and 0666 becomes 0644.
         write_tar_gz(archive, {file("quorvale-client-runtime", "x", 0777), folder("shared", 01777),
                                file("shared/tool", "t", 04777), file("shared/data", "d", 0666)});
       },
       Run::Once, true,
       {{"quorvale-client-runtime", 0755}, {"shared", 0755}, {"shared/tool", 0755}, {"shared/data", 0644}}},
  };

  const auto resolved_status = [&] {
    const auto result = resolve();
    // Exit codes for children: 0 when the result is the extraction, 2 for another path, 1 for
    // none; 3 is kept for failing to switch user.
    return result == extraction ? 0 : result ? 2 : 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts with no base folder, so no earlier extraction can be reused.
    fs::remove_all(base);
    c.write();
    std::optional<fs::path> result;
    const auto t0 = std::chrono::steady_clock::now();
    switch (c.run) {
      case Run::Once:
      case Run::BeforeItsTail:
        result = resolve();
        break;
      case Run::AsOtherUser: {
        // Root passes every permission check, so the unpack runs as nobody.
        if (::geteuid() == 0) {
          for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
          ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
        }
        const int status = exit_status_of(start_child([&] {
          // Supplementary groups and the group must be dropped before setuid, since after it the
          // process can no longer change them.
          if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
          return resolved_status();
        }));
        if (status == 3) {
          std::printf("skipped \"%s\": cannot become another user\n", c.label);
          continue;
        }
        // Any other status leaves result empty, so the check below fails.
        if (status == 0) result = extraction;
        break;
      }
      case Run::KilledMidway: {
        // The child kills itself with SIGKILL at the moment a write crosses
        // 16 MiB, inside the big file: no timing involved.
        const pid_t child = start_child([&] {
          // Once a write would pass RLIMIT_FSIZE the kernel raises SIGXFSZ; the handler turns it
          // into SIGKILL, so the resolver gets no chance to clean up.
          const rlimit cap{16 * kMiB, 16 * kMiB};
          ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
          ::setrlimit(RLIMIT_FSIZE, &cap);
          return resolved_status();
        });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        EXPECT_FALSE(fs::exists(extraction)) << "nothing half-unpacked in place";
        // The kill leaves only a .partial- folder, and the resolve below must succeed with it
        // gone.
        EXPECT_TRUE(has_partial(base));
        result = resolve();
        break;
      }
      case Run::TwoAtOnce:
        // Each round clears base and forks two resolvers racing for the same extraction; both must
        // return it.
        for (int round = 0; round < 8; ++round) {
          fs::remove_all(base);
          const pid_t first = start_child(resolved_status);
          const pid_t second = start_child(resolved_status);
          EXPECT_EQ(exit_status_of(first), 0) << "round " << round;
          EXPECT_EQ(exit_status_of(second), 0) << "round " << round;
        }
        result = resolve();
        break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %.3f s\n", c.label, seconds);
    if (c.run == Run::BeforeItsTail) {
      // Ten seconds is far less than reading gigabytes of deflated zeros would take.
      EXPECT_LT(seconds, 10.0) << "the tail is not read";
    }

    if (!c.resolves) {
      EXPECT_EQ(result, std::nullopt);
      // A failed case must leave bundled-client empty apart from its lock file.
      EXPECT_TRUE(bundled_names(base).empty()) << "a failed unpack leaves nothing behind";
      continue;
    }
    EXPECT_EQ(result, extraction);
    // The checks below assume a populated extraction.
    if (result != extraction) continue;
    EXPECT_EQ(bundled_names(base), std::vector<std::string>{"0.1.0-alpha"}) << "no partial folder left";
    // symlink_status does not follow links, so a marker that is a link fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(extraction / ".bundle-ready")));
    EXPECT_EQ(read_bytes(extraction / ".bundle-ready"), fs::absolute(archive).string());
    EXPECT_EQ(read_bytes(outside / "secret"), "original");
    // Only cases built from the 8 MB archive have this file.
    if (fs::exists(extraction / "payload.bin")) {
      EXPECT_TRUE(read_bytes(extraction / "payload.bin") == payload);
    }
    for (const auto& [name, mode] : c.modes) {
      struct stat st{};
      ASSERT_EQ(::lstat((extraction / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
  }
}

// The application's end stops a resolver that waits for the lock or unpacks:
// it gives none soon, and leaves neither a partial folder nor an extraction.
TEST_F(PackagedRuntime, AStoppedResolverEndsSoonAndLeavesNothing) {
  using namespace std::chrono_literals;
  // 256 MiB keeps the unpack running long enough for the stop request to arrive during it.
  constexpr std::uint64_t kBig = 256 * kMiB;
  const std::string top = ustar_header("quorvale-client-runtime", 10, '0', 0755) + tar_data("#!/bin/sh\n");
  write_bytes(archive, gzip_parts({{top + ustar_header("big", kBig), kBig}, {kTarEnd}}));
  const fs::path lock_file = base / "bundled-client" / ".unpack.lock";
  fs::create_directories(lock_file.parent_path());

  for (const bool lock_held : {true, false}) {
    SCOPED_TRACE(lock_held ? "waiting for the lock another holder has" : "unpacking");
    // When lock_held is true the test takes the unpack lock first, so the resolver has to wait;
    // otherwise holder is empty and the resolver unpacks.
    auto holder = lock_held ? qv::sys::FileLock::acquire(lock_file, 0ms) : std::nullopt;
    ASSERT_EQ(holder.has_value(), lock_held);
    std::stop_source stop;
    auto resolving = std::async(std::launch::async, [&] {
      return resolve_packaged_runtime_in(resources, base, "0.1.0-alpha", stop.get_token());
    });
    if (lock_held) {
      EXPECT_EQ(resolving.wait_for(100ms), std::future_status::timeout) << "waits for the holder";
    } else {
      const auto unpacking = [&] {
        for (const std::string& name : bundled_names(base))
          if (fs::exists(base / "bundled-client" / name / "big")) return true;
        return false;
      };
      // Spins until a big file appears in some folder under bundled-client, or until the resolver
      // ends on its own.
      while (!unpacking() && resolving.wait_for(1ms) == std::future_status::timeout) {
      }
    }
    stop.request_stop();
    ASSERT_EQ(resolving.wait_for(10s), std::future_status::ready) << "the bound is 120 s";
    // A stopped resolver gives none whether it was waiting or unpacking.
    EXPECT_EQ(resolving.get(), std::nullopt);
    EXPECT_TRUE(bundled_names(base).empty()) << "no partial folder, no extraction";
  }
  // Each holder went out of scope at the end of its iteration, so the lock is free again.
  write_runtime_archive();
  EXPECT_EQ(resolve(), extraction) << "the lock was let go; the next call unpacks";
}

TEST_F(PackagedRuntime, UnusableFoldersGiveNone) {
  write_runtime_archive();
  // The base folder's place is taken by a file: the extraction folder cannot
  // be created.
  write_bytes(base, "file");
  // A file where the base folder should be means nothing can be unpacked.
  EXPECT_EQ(resolve(), std::nullopt);
  fs::remove(base);
  // The archive itself cannot be read as one.
  write_bytes(archive, "garbage");
  EXPECT_EQ(resolve(), std::nullopt);
  // An archive that cannot be read leaves no marker.
  EXPECT_FALSE(fs::exists(extraction / ".bundle-ready"));
}

}  // namespace
