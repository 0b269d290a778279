#include "runtime/packaged_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::resolve_packaged_runtime_in;
using namespace qv::test;

class PackagedRuntime : public testing::Test {
 protected:
  TempDir tmp{"qv-packaged"};
  fs::path resources = tmp / "resources";
  fs::path base = tmp / "base";
  fs::path archive = resources / "client-runtime.tar.gz";
  fs::path extraction = base / "bundled-client" / "0.1.0-alpha";

  void SetUp() override { fs::create_directories(resources); }

  std::optional<fs::path> resolve() { return resolve_packaged_runtime_in(resources, base, "0.1.0-alpha"); }

  void write_runtime_archive() {
    write_tar_gz(archive, {file("quorvale-client-runtime", "#!/bin/sh\n", 0755), folder("_internal"),
                           file("_internal/build_profile.json", "{}")});
  }
};

TEST_F(PackagedRuntime, UnpacksOnceAndThenReusesWithoutOpeningTheArchive) {
  write_runtime_archive();
  ASSERT_EQ(resolve(), extraction);
  EXPECT_EQ(read_bytes(extraction / "quorvale-client-runtime"), "#!/bin/sh\n");
  EXPECT_EQ(read_bytes(extraction / "_internal/build_profile.json"), "{}");
  EXPECT_EQ(read_bytes(extraction / ".bundle-ready"), fs::absolute(archive).string()) << "no line break";

  // Garbage in place of the archive shows that it is not read again, and a
  // file added to the extraction shows that nothing was unpacked anew.
  write_bytes(archive, "not an archive");
  write_bytes(extraction / "kept", "k");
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
  for (const Case& c : {Case{"marker without top entry", true, false}, Case{"top entry without marker", false, true},
                        Case{"stale files only", false, false}}) {
    SCOPED_TRACE(c.label);
    fs::remove_all(extraction);
    fs::create_directories(extraction / "stale");
    write_bytes(extraction / "stale/file", "s");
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
  write_tar_gz(archive, {folder("ro", 0555), file("ro/only", "o", 0444)});
  ASSERT_EQ(resolve(), extraction);
  write_bytes(extraction / "added", "a");
  ASSERT_EQ(resolve(), extraction) << "a read-only folder of the last extraction does not block its removal";
  EXPECT_FALSE(fs::exists(extraction / "added"));
  EXPECT_EQ(read_bytes(extraction / "ro/only"), "o");
}

TEST_F(PackagedRuntime, AFailedUnpackGivesNoneAndLeavesNoMarker) {
  const std::string tar = ustar_header("quorvale-client-runtime", 2) + tar_data("ok");
  std::string gz = gzip_bytes(tar + ustar_header("more", 100'000) + tar_data(std::string(100'000, 'm')) + kTarEnd);
  write_bytes(archive, gz.substr(0, gz.size() - 20));
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_FALSE(fs::exists(extraction / ".bundle-ready"));
  EXPECT_TRUE(fs::exists(extraction / "quorvale-client-runtime")) << "entries so far stay on disk";

  write_runtime_archive();
  EXPECT_EQ(resolve(), extraction) << "the next call starts over";
}

TEST_F(PackagedRuntime, TheResourceFolderEntryWinsWhateverItIs) {
  write_runtime_archive();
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
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_TRUE(fs::exists(extraction / ".bundle-ready")) << "and it is left alone";
}

TEST_F(PackagedRuntime, UnusableFoldersGiveNone) {
  write_runtime_archive();
  // The base folder's place is taken by a file: the extraction folder cannot
  // be created.
  write_bytes(base, "file");
  EXPECT_EQ(resolve(), std::nullopt);
  fs::remove(base);
  // The archive itself cannot be read as one.
  write_bytes(archive, "garbage");
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_FALSE(fs::exists(extraction / ".bundle-ready"));
}

}  // namespace
