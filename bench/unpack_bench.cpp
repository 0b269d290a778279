// Unpacking a runtime-sized archive: unpack_tar_gz against GNU tar.
//
// Builds (in a temporary folder) a gzip tar of about 100 MB in 5,000 files of
// mixed sizes in nested folders, some compressible like scripts and some not
// like compiled libraries, then unpacks it in interleaved rounds with
// unpack_tar_gz and with `tar -xzf`, and prints the medians and their ratio.
//
//   unpack_bench [rounds]     (default 7)
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/archive_unpack.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Count of regular files only; build_archive adds the 288 folders as directory entries on top of
// these.
constexpr int kFiles = 5000;

// Returns exactly size bytes: compressible content is random code-like words, the last one cut at
// size; the rest is random 64-bit values written eight bytes at a time.
std::string file_content(std::mt19937_64& rng, std::size_t size, bool compressible) {
  std::string data(size, '\0');
  if (compressible) {
    static const char* const words[] = {"import ", "def ", "return ", "self.", "value", " = ", "(", ")\n",
                                        "    ", "client_runtime", "# comment\n", "True", "None", ", "};
    std::size_t i = 0;
    while (i < size) {
      const char* w = words[rng() % std::size(words)];
      for (const char* c = w; *c && i < size; ++c) data[i++] = *c;
    }
  } else {
    // Only whole 8-byte words are written, so a size that is not a multiple of 8 leaves its last 1
    // to 7 bytes zero; 515 fills 512 of them.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
  }
  return data;
}

std::size_t build_archive(const fs::path& out) {
  // A fixed seed makes every run build the same archive, so timings from separate runs compare the
  // same input.
  std::mt19937_64 rng(42);
  std::unique_ptr<archive, decltype(&archive_write_free)> w(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(w.get());
  archive_write_set_format_pax_restricted(w.get());
  // Nothing can be measured without the archive, so the process ends here.
  if (archive_write_open_filename(w.get(), out.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    std::exit(1);
  }
  // Writes the header and then the data; directories pass empty data, so only their header is
  // written.
  const auto add = [&](const std::string& name, mode_t type, unsigned mode, const std::string& data) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_copy_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), type);
    archive_entry_set_perm(e.get(), mode);
    // A fixed modification time keeps the archive the same across runs.
    archive_entry_set_mtime(e.get(), 1'700'000'000, 0);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_write_header(w.get(), e.get());
    if (!data.empty()) archive_write_data(w.get(), data.data(), data.size());
  };
  std::vector<std::string> folders;
  // 12 × 8 × 3 gives 288 leaf folders; their parent folders never get entries of their own.
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 3; ++c)
        folders.push_back("quorvale-client-runtime/_internal/pkg" + std::to_string(a) + "/mod" + std::to_string(b) +
                          "/sub" + std::to_string(c));
  std::size_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    // Mostly small files, some medium, a few large: about 100 MB in all.
    const unsigned r = rng() % 1000;
    // r below 700 (70%) gives 512 to 8,703 bytes, below 960 (26%) 8,192 to 40,959, else (4%)
    // 100,000 to 499,999; the expected size is about 3,226 + 6,390 + 12,000 ≈ 21,600 bytes a file,
    // about 108 MB for 5,000 files.
    std::size_t size = r < 700 ? 512 + rng() % 8192 : r < 960 ? 8192 + rng() % 32'768 : 100'000 + rng() % 400'000;
    const bool compressible = rng() % 2 == 0;
    const std::string& dir = folders[rng() % folders.size()];
    const std::string name = dir + "/file" + std::to_string(i) + (compressible ? ".py" : ".so");
    add(name, AE_IFREG, compressible ? 0644 : 0755, file_content(rng, size, compressible));
    total += size;
  }
  // Directory entries come after the files they hold, so an unpacker must create parent folders
  // itself when it writes each file.
  for (const std::string& dir : folders) add(dir, AE_IFDIR, 0755, {});
  archive_write_close(w.get());
  // The uncompressed content size, not the archive's size on disk.
  return total;
}

// Takes a copy because it sorts; an even count averages the middle pair, e.g. {3, 1, 4, 2} gives
// (2 + 3) / 2 = 2.5. An empty vector is never passed since rounds is at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-number, which the max raises to one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string pattern = (fs::temp_directory_path() / "qv-unpack-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why pattern is a mutable string and dir is
  // built from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path archive = dir / "client-runtime.tar.gz";
  const std::size_t content = build_archive(archive);
  std::printf("archive: %d files, %.1f MB content, %.1f MB compressed\n", kFiles, content / 1e6,
              fs::file_size(archive) / 1e6);

  const auto run_ours = [&](const fs::path& to) {
    const auto t0 = Clock::now();
    const auto result = qv::unpack_tar_gz(archive, to);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!result) {
      std::fprintf(stderr, "unpack_tar_gz failed: %s\n", result.error().c_str());
      std::exit(1);
    }
    return seconds;
  };
  const auto run_tar = [&](const fs::path& to) {
    fs::create_directories(to);
    // The target folder is created before the clock starts, so only the extraction and the shell's
    // start-up are timed.
    const std::string command = "tar -xzf '" + archive.string() + "' -C '" + to.string() + "'";
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "tar failed\n");
      std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<double> ours, tar;
  for (int round = 0; round < rounds; ++round) {
    const fs::path a = dir / "ours", b = dir / "tar";
    // Alternate which goes first, and start each from a settled page cache.
    for (int turn = 0; turn < 2; ++turn) {
      // Both output folders are removed before each turn and sync flushes the previous turn's
      // dirty pages, so writeback from one unpack is not charged to the next.
      fs::remove_all(a);
      fs::remove_all(b);
      ::sync();
      // Even rounds run unpack_tar_gz first, odd rounds run tar first: round 0 turn 0 runs ours,
      // round 1 turn 0 runs tar.
      if ((turn == 0) == (round % 2 == 0)) ours.push_back(run_ours(a));
      else tar.push_back(run_tar(b));
    }
    // Each round pushes exactly one time into each vector, so back() is this round's pair.
    std::printf("round %d: unpack_tar_gz %.3f s, tar -xzf %.3f s\n", round + 1, ours.back(), tar.back());
  }
  const double m_ours = median(ours), m_tar = median(tar);
  std::printf("median over %d rounds: unpack_tar_gz %.3f s, tar -xzf %.3f s, ratio ours/tar %.2f\n", rounds, m_ours,
              m_tar, m_ours / m_tar);
  // The error_code overload keeps a cleanup failure from throwing after the results are printed.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
