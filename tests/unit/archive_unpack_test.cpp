/*
 * Tests unpack_tar_gz by building gzip-compressed tar archives in a temporary folder, unpacking
 * them into dest, and checking the result with lstat so that links are inspected rather than
 * followed. Before each test the fixture plants outside/secret beside dest and sets the umask to
 * 002; TearDown restores the saved umask. expect_outside_untouched checks that folder's listing,
 * its file's bytes and its link count of one. unpack builds the archive from TarEntry values,
 * while unpack_raw gzips a hand-built tar string so malformed headers can be fed in. Cases cover
 * modes, times, links, path cleaning, damaged input, stop requests and archive paths that are not
 * regular files.
 */
#include "runtime/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::unpack_tar_gz;
using namespace qv::test;

// Uses lstat, so a symbolic link reports its own type, mode and times rather than its target's. A
// failed call records a test failure naming the path and returns the zeroed struct.
struct stat lstat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Keeps the permission, set-id and sticky bits (07777) and drops the file-type bits, so a regular
// file with mode 0100755 compares as 0755.
unsigned mode_of(const fs::path& p) { return lstat_of(p).st_mode & 07777; }

// Lists every entry below root, relative to root and sorted, so comparisons do not depend on
// iteration order; a tree holding a/b gives {"a", "a/b"}. By default the iterator does not descend
// into symlinked folders.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    names.push_back(fs::relative(it->path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

class ArchiveUnpack : public testing::Test {
 protected:
  // The destination sits beside a folder "outside" that no entry may touch.
  TempDir tmp{"qv-unpack"};
  fs::path archive = tmp / "a.tar.gz";
  fs::path dest = tmp / "dest";
  fs::path outside = tmp / "outside";

  // Holds the umask from before SetUp so TearDown can put it back. The umask is process-wide, so
  // leaving 002 in place would affect later tests.
  mode_t saved_umask = 0;

  void SetUp() override {
    fs::create_directories(outside);
    write_bytes(outside / "secret", "original");
    saved_umask = ::umask(002);  // lets the group-write bit through
  }
  void TearDown() override { ::umask(saved_umask); }

  // A link count of one shows that no hard link to secret was made anywhere, which a listing of
  // outside alone could not reveal.
  void expect_outside_untouched() {
    EXPECT_EQ(tree_of(outside), std::vector<std::string>{"secret"});
    EXPECT_EQ(read_bytes(outside / "secret"), "original");
    EXPECT_EQ(lstat_of(outside / "secret").st_nlink, 1u);
  }

  // dest is not cleared here, so a second call in the same test unpacks on top of what is already
  // there unless the caller removes it first.
  std::expected<void, std::string> unpack(const std::vector<TarEntry>& entries) {
    write_tar_gz(archive, entries);
    return unpack_tar_gz(archive, dest);
  }
  // Gzips the tar bytes exactly as given, so tests can feed truncated blocks, bad checksums or
  // data after the end marker.
  std::expected<void, std::string> unpack_raw(const std::string& tar) {
    write_bytes(archive, gzip_bytes(tar));
    return unpack_tar_gz(archive, dest);
  }
};

TEST_F(ArchiveUnpack, WritesFilesFoldersAndLinksWithTheirModesAndTimes) {
  std::string big(3 * 1024 * 1024 + 17, '\0');  // spans several decompressed blocks
  // Fixed seed 7 makes the content the same on every run. Random bytes barely compress, and the 17
  // bytes over 3 MiB leave the last 512-byte tar block only partly filled.
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  // Each entry is checked below: the content, the 04755 mode reduced to 0755, the mtime, the
  // symlink kept as a link, a file written through the lib64 link, and a hard link sharing its
  // target's inode.
  ASSERT_TRUE(unpack({
                  folder("rt", 0755, 1'500'000'000),
                  file("rt/bin/run", "#!/bin/sh\n", 04755, 1'400'000'000),
                  file("rt/lib/big.bin", big, 0644),
                  sym_link("rt/lib64", "lib"),
                  file("rt/lib64/via-link.so", "so"),  // a link that resolves inside may be a parent
                  hard_link("rt/bin/run-again", "rt/bin/run"),
                  file("rt/group-writable", "g", 0664),
              }));

  EXPECT_EQ(read_bytes(dest / "rt/bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(dest / "rt/bin/run"), 0755u) << "set-user-id is never applied";
  EXPECT_EQ(lstat_of(dest / "rt/bin/run").st_mtim.tv_sec, 1'400'000'000);
  // This expectation relies on SetUp's umask of 002, which does not mask the group-write bit.
  EXPECT_EQ(mode_of(dest / "rt/group-writable"), 0664u);
  EXPECT_EQ(read_bytes(dest / "rt/lib/big.bin"), big);
  EXPECT_TRUE(S_ISLNK(lstat_of(dest / "rt/lib64").st_mode));
  EXPECT_EQ(fs::read_symlink(dest / "rt/lib64"), "lib");
  // rt/lib64 points at lib, so the entry rt/lib64/via-link.so lands as rt/lib/via-link.so.
  EXPECT_EQ(read_bytes(dest / "rt/lib/via-link.so"), "so");
  EXPECT_EQ(lstat_of(dest / "rt/bin/run-again").st_ino, lstat_of(dest / "rt/bin/run").st_ino);
  // The folder entry came first but is applied last: its time survives the
  // files created inside it afterwards.
  EXPECT_EQ(lstat_of(dest / "rt").st_mtim.tv_sec, 1'500'000'000);
  expect_outside_untouched();
}

// Folders with modes 0555 and 0500 have no owner-write bit, yet data.txt must still be created
// inside ro/deeper and keep its time. The test can pass only if those folder modes take effect
// after the files beneath them are written.
TEST_F(ArchiveUnpack, EntriesWithoutOwnerWriteBecomeReadOnlyEvenInsideReadOnlyFolders) {
  ASSERT_TRUE(unpack({
                  folder("ro", 0555, 1'300'000'000),
                  folder("ro/deeper", 0500),
                  file("ro/deeper/data.txt", "data", 0444, 1'200'000'000),
                  file("ro/group-write-only", "x", 0464),
              }));
  // Root ignores permission bits, so the bits themselves are checked.
  EXPECT_EQ(mode_of(dest / "ro"), 0555u);
  EXPECT_EQ(mode_of(dest / "ro/deeper"), 0500u);
  EXPECT_EQ(mode_of(dest / "ro/deeper/data.txt"), 0444u);
  // 0464 has a group-write bit but no owner-write bit, so it counts as read-only and every write
  // bit is cleared, giving 0444.
  EXPECT_EQ(mode_of(dest / "ro/group-write-only"), 0444u) << "read-only means nobody writes";
  EXPECT_EQ(read_bytes(dest / "ro/deeper/data.txt"), "data");
  EXPECT_EQ(lstat_of(dest / "ro/deeper/data.txt").st_mtim.tv_sec, 1'200'000'000);
  EXPECT_EQ(lstat_of(dest / "ro").st_mtim.tv_sec, 1'300'000'000);
}

// Each path is cleaned before being placed: leading and repeated slashes, "." parts and the "C:"
// prefix all vanish. An entry holding any ".." part is dropped without failing the unpack, so
// three of the eight entries leave nothing, and folder("./") adds no entry.
TEST_F(ArchiveUnpack, EntryPathsLandBeneathTheDestinationAndDotDotEntriesAreSkipped) {
  ASSERT_TRUE(unpack({
                  file("../escape", "x"),
                  file("a/../../escape-too", "x"),
                  file("a/..", "x"),
                  file("/abs/file", "abs"),
                  file("./dot/./file", "dot"),
                  file("C:/drive/file", "drive"),
                  file("//double//slash", "slash"),
                  folder("./"),
              }));
  EXPECT_EQ(tree_of(dest), (std::vector<std::string>{"abs", "abs/file", "dot", "dot/file", "double",
                                                     "double/slash", "drive", "drive/file"}));
  EXPECT_EQ(read_bytes(dest / "abs/file"), "abs");
  // The four extra entries are dest, a.tar.gz, outside and outside/secret; any stray escape file
  // beside them would raise the count.
  EXPECT_EQ(tree_of(tmp.path()).size(), tree_of(dest).size() + 4) << "only dest, its tree, a.tar.gz and outside";
  expect_outside_untouched();
}

// A symlink entry may point anywhere. A later entry may not resolve a parent through such a link
// to a place outside dest, and a hard link may not name a target outside. A file or folder entry
// that lands on a symlink replaces the link rather than following it.
TEST_F(ArchiveUnpack, NeverWritesThroughLinksOrLinksOutsideTheDestination) {
  struct Case {
    const char* label;
    std::vector<TarEntry> entries;
    bool succeeds;
  };
  const std::string out = outside.string();
  const std::vector<Case> cases = {
      {"absolute link as a parent", {sym_link("out", out), file("out/new", "x")}, false},
      {"relative link as a parent", {sym_link("up", "../outside"), file("up/secret", "x")}, false},
      {"link through a linked folder", {sym_link("up", "../outside"), folder("up/sub")}, false},
      {"file replaces a link to a file", {sym_link("link", out + "/secret"), file("link", "mine")}, true},
      {"folder replaces a link to a folder", {sym_link("dir", out), folder("dir", 0755)}, true},
      {"hard link with ..", {hard_link("h", "../outside/secret")}, false},
      {"hard link through a linked parent", {sym_link("s", out), hard_link("h", "s/secret")}, false},
      {"hard link to a link is a link", {sym_link("s", out + "/secret"), hard_link("h", "s")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share dest, so it is cleared first; links left by an earlier case would otherwise
    // change how the next case resolves.
    fs::remove_all(dest);
    const auto result = unpack(c.entries);
    // On failure the error text is printed to show which check refused the case.
    EXPECT_EQ(result.has_value(), c.succeeds) << (result ? "" : result.error());
    expect_outside_untouched();
  }
  // The last two cases left their results in place.
  EXPECT_TRUE(S_ISLNK(lstat_of(dest / "h").st_mode));
  // The file-over-link case runs again so its result can be inspected: the link becomes a regular
  // file holding the new bytes, while outside/secret keeps "original".
  fs::remove_all(dest);
  ASSERT_TRUE(unpack({sym_link("link", out + "/secret"), file("link", "mine")}));
  EXPECT_TRUE(S_ISREG(lstat_of(dest / "link").st_mode));
  EXPECT_EQ(read_bytes(dest / "link"), "mine");
}

// The third entry fails because its parent out is a link leading outside dest. The unpack ends
// there with an error; first stays in place and nothing is created through out.
TEST_F(ArchiveUnpack, AFailingParentNamesTheEntryAndWritesNothingForIt) {
  const auto result = unpack({file("first", "1"), sym_link("out", outside.string()), file("out/x", "x")});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("outside the destination"), std::string::npos) << result.error();
  EXPECT_EQ(read_bytes(dest / "first"), "1") << "what was unpacked before stays";
  expect_outside_untouched();
}

// dest/shared is a hard link to outside/secret, and dest/old is owner-read-only. Both entries must
// be written as new files replacing those names, so neither the old inode nor its permission bits
// matter, and a repeated name keeps the later entry's bytes.
TEST_F(ArchiveUnpack, ReplacesExistingTargetsInsteadOfWritingIntoThem) {
  fs::create_directories(dest);
  // A pre-existing hard link to a file outside: writing into it would change
  // the outside file.
  ASSERT_EQ(::link((outside / "secret").c_str(), (dest / "shared").c_str()), 0);
  write_bytes(dest / "old", "old");
  fs::permissions(dest / "old", fs::perms::owner_read);
  ASSERT_TRUE(unpack({file("shared", "new"), file("old", "newer"), file("twice", "1"), file("twice", "2")}));
  EXPECT_EQ(read_bytes(dest / "shared"), "new");
  EXPECT_EQ(read_bytes(dest / "old"), "newer");
  EXPECT_EQ(read_bytes(dest / "twice"), "2");
  EXPECT_EQ(read_bytes(outside / "secret"), "original");
}

TEST_F(ArchiveUnpack, KeepsNonAsciiNamesAsTheirBytes) {
  ASSERT_TRUE(unpack({file("runtime/数据/ü.txt", "u")}));
  EXPECT_EQ(read_bytes(dest / "runtime/数据/ü.txt"), "u");
}

// A lone 512-byte zero block in the middle of the stream ends reading, so the "after" header and
// its data are ignored.
TEST_F(ArchiveUnpack, TheFirstZeroBlockEndsTheArchive) {
  const std::string tar = ustar_header("before", 3) + tar_data("abc") + std::string(512, '\0') +
                          ustar_header("after", 3) + tar_data("xyz") + kTarEnd;
  ASSERT_TRUE(unpack_raw(tar));
  EXPECT_EQ(tree_of(dest), std::vector<std::string>{"before"});
  // Nor does anything tar-like or not after the marker matter.
  fs::remove_all(dest);
  // 700 bytes of 'G' after the end marker are neither a header nor padding, yet the unpack still
  // succeeds.
  ASSERT_TRUE(unpack_raw(ustar_header("before", 3) + tar_data("abc") + kTarEnd + std::string(700, 'G')));
  EXPECT_EQ(tree_of(dest), std::vector<std::string>{"before"});
}

// Each damaged stream must fail, and its error must contain the archive path so the caller can
// tell which file was bad.
TEST_F(ArchiveUnpack, DamagedTarFails) {
  std::string bad_checksum = ustar_header("second", 1);
  bad_checksum[0] = 'S';  // content changed after the checksum was computed
  struct Case {
    const char* label;
    std::string tar;
  };
  // The cases are: a bad header first, a bad header later, a header cut to 300 of its 512 bytes,
  // 600 data bytes where the header promises 1000, and 2048 bytes that form no header.
  const std::vector<Case> cases = {
      {"bad checksum in the first header", bad_checksum + tar_data("1") + kTarEnd},
      {"bad checksum in a later header",
       ustar_header("first", 1) + tar_data("1") + bad_checksum + tar_data("1") + kTarEnd},
      {"short header block", ustar_header("first", 1) + tar_data("1") + ustar_header("x", 1).substr(0, 300)},
      {"short data block", ustar_header("first", 1000) + std::string(600, 'd')},
      {"not a tar archive", std::string(2048, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = unpack_raw(c.tar);
    EXPECT_FALSE(result);
    // The guard keeps error() from being called on a result that holds a value.
    if (!result) {
      EXPECT_NE(result.error().find(archive.string()), std::string::npos) << result.error();
    }
  }
}

// 200,000 letters drawn from 16 choices compress well but not to nothing, giving a stream long
// enough to cut at several points.
TEST_F(ArchiveUnpack, DamagedGzipFails) {
  std::string payload(200'000, '\0');
  std::mt19937 rng(3);
  for (char& c : payload) c = static_cast<char>('a' + rng() % 16);
  const std::string tar = ustar_header("data", payload.size()) + tar_data(payload) + kTarEnd;
  const std::string gz = gzip_bytes(tar);

  // The gzip trailer is the last eight bytes: four of CRC-32, then four of uncompressed length.
  // Offset size-6 therefore falls in the CRC and size-2 in the length.
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x01;  // inside the CRC-32 trailer
  std::string bad_length = gz;
  bad_length[bad_length.size() - 2] ^= 0x01;  // inside the length trailer
  std::string flipped = gz;
  // Flipping bit 0x20 in the middle damages the deflate data; either the decoder rejects it or the
  // CRC check at the end catches it.
  flipped[gz.size() / 2] ^= 0x20;
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut in the middle", gz.substr(0, gz.size() / 2)},
      {"cut just before the end", gz.substr(0, gz.size() - 1)},
      {"trailer missing", gz.substr(0, gz.size() - 8)},
      {"wrong CRC", bad_crc},
      {"wrong length", bad_length},
      {"damaged data", flipped},
      {"a plain tar", tar},
      {"empty file", ""},
  };
  // Each case clears dest first; only the failure is checked, not the error text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    write_bytes(archive, c.bytes);
    const auto result = unpack_tar_gz(archive, dest);
    EXPECT_FALSE(result);
  }
  // The undamaged stream then unpacks, showing the failures came from the damage and not from the
  // payload.
  write_bytes(archive, gz);
  ASSERT_TRUE(unpack_tar_gz(archive, dest));
  EXPECT_EQ(read_bytes(dest / "data"), payload);
}

TEST_F(ArchiveUnpack, AStopRequestFailsTheUnpackWithinABlock) {
  // 256 MiB of zeros in one entry, then one more entry: a stop that comes
  // once the big file exists lands inside it, long before its end.
  constexpr std::uint64_t kBig = 256ull << 20;
  write_bytes(archive, gzip_parts({{ustar_header("big", kBig), kBig},
                                   {ustar_header("after", 1) + tar_data("a") + kTarEnd}}));
  std::stop_source stop;
  auto unpacking = std::async(std::launch::async, [&] { return unpack_tar_gz(archive, dest, stop.get_token()); });
  // Polls every millisecond. The second condition ends the wait if the unpack finishes or fails
  // before big appears, which the ASSERT below then reports.
  while (!fs::exists(dest / "big") && unpacking.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
  }
  stop.request_stop();
  // Ten seconds bounds the wait, so a stop that is ignored fails the test instead of hanging it.
  ASSERT_EQ(unpacking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto result = unpacking.get();
  ASSERT_FALSE(result) << "the unpack ran to its end before the stop";
  EXPECT_NE(result.error().find("stopped"), std::string::npos) << result.error();
  // A size below kBig shows the stop cut the big entry short rather than arriving after it was
  // complete.
  EXPECT_LT(fs::file_size(dest / "big"), kBig);
  EXPECT_FALSE(fs::exists(dest / "after"));

  // Asked before it starts, it writes nothing.
  fs::remove_all(dest);
  write_tar_gz(archive, {file("one", "1"), file("two", "2")});
  // The same stop_source is reused and is already stopped, so the token reports a stop before the
  // first entry is read.
  EXPECT_FALSE(unpack_tar_gz(archive, dest, stop.get_token()));
  EXPECT_TRUE(tree_of(dest).empty());
}

// A missing path, a FIFO and a symlink to /dev/zero must each fail with the archive's name in the
// error, instead of blocking or reading without end.
TEST_F(ArchiveUnpack, AnArchiveThatIsNoRegularFileFailsAtOnceWithItsName) {
  ASSERT_EQ(::mkfifo((tmp / "fifo.tar.gz").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "device.tar.gz");
  for (const char* name : {"missing.tar.gz", "fifo.tar.gz", "device.tar.gz"}) {
    SCOPED_TRACE(name);
    const auto result = unpack_tar_gz(tmp / name, dest);  // a FIFO would block an open without O_NONBLOCK
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(name), std::string::npos) << result.error();
  }
}

}  // namespace
