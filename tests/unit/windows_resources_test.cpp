// The Windows executable's compiled resources (quorvale.res, built by
// mingw's windres when it is installed): icon group, icon images, version
// block and manifest, read back from the .res file's records.
#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/little_endian.h"

namespace {

using qv::test::little_endian;

// Numeric resource type ids as Windows defines them (RT_ICON, RT_GROUP_ICON, RT_VERSION,
// RT_MANIFEST). parse_res keys each record by one of these together with its numeric name.
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;

using Bytes = std::string;


// Reads four bytes at `at`, most significant first, which is how PNG stores the IHDR width and
// height. bytes.at throws std::out_of_range on a short image; for example, bytes 00 00 01 00 give
// 256.
std::uint32_t be32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

// Rounds up to the next multiple of 4, the alignment that .res records and version nodes use: 13
// becomes 16, and 16 stays 16.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// A NUL-terminated UTF-16LE text of ASCII characters; `at` moves past it.
std::string utf16_ascii(const Bytes& bytes, std::size_t& at) {
  std::string text;
  // Only the low byte of each character is kept, so the text must be ASCII. The loop stops at the
  // 2-byte zero, which the next line skips.
  for (std::uint32_t c; (c = little_endian(bytes, at, 2)) != 0; at += 2) text += static_cast<char>(c);
  at += 2;
  return text;
}

struct ResourceKey {
  std::uint16_t type;
  std::uint16_t name;
  // The defaulted comparison orders keys by type, then by name, which std::map needs.
  auto operator<=>(const ResourceKey&) const = default;
};

// The records of a .res file. Every resource here has a numeric type and
// name; a named one would be a fault of the script, so it fails the parse.
std::map<ResourceKey, Bytes> parse_res(const Bytes& file) {
  std::map<ResourceKey, Bytes> resources;
  std::size_t at = 0;
  while (at < file.size()) {
    // Each record header opens with the data size, then the header size. The header size covers
    // the type and name fields, so the data starts at at + header_size.
    const std::uint32_t data_size = little_endian(file, at, 4);
    const std::uint32_t header_size = little_endian(file, at + 4, 4);
    // A type or name field is an ordinal only when it opens with 0xFFFF; the next 2 bytes are then
    // the number. The type sits at header offset 8 and the name at offset 12.
    const auto ordinal = [&](std::size_t field) -> std::uint16_t {
      if (little_endian(file, field, 2) != 0xFFFF) throw std::runtime_error("named resource");
      return static_cast<std::uint16_t>(little_endian(file, field + 2, 2));
    };
    // The file opens with an empty record whose type and name are 0.
    if (data_size > 0) {
      const ResourceKey key{ordinal(at + 8), ordinal(at + 12)};
      // Checked before substr so that a truncated file throws instead of yielding a shorter
      // record.
      if (at + header_size + data_size > file.size()) throw std::out_of_range("record past the end");
      // emplace keeps the first record for a repeated key and drops any later duplicate.
      resources.emplace(key, file.substr(at + header_size, data_size));
    }
    // Records start on 4-byte boundaries: a 32-byte header with 5 bytes of data moves `at` from 0
    // to 40.
    at = align4(at + header_size + data_size);
  }
  return resources;
}

// One node of a version block: key, value and child nodes.
struct VersionNode {
  std::string key;
  Bytes value;       // binary value
  std::string text;  // text value (wType 1)
  std::vector<VersionNode> children;
};

VersionNode parse_version_node(const Bytes& bytes, std::size_t at) {
  // A node's first three 16-bit words are its total length (children included), its value length
  // and its type. Type 1 marks a text value.
  const std::size_t end = at + little_endian(bytes, at, 2);
  const std::uint32_t value_length = little_endian(bytes, at + 2, 2);
  const bool is_text = little_endian(bytes, at + 4, 2) == 1;
  std::size_t cursor = at + 6;
  VersionNode node;
  node.key = utf16_ascii(bytes, cursor);
  cursor = align4(cursor);
  // A text value is read up to its terminator, not by length. A zero value length leaves both
  // value and text empty.
  if (value_length > 0 && is_text) {
    node.text = utf16_ascii(bytes, cursor);
  } else {
    node.value = bytes.substr(cursor, value_length);
    cursor += value_length;
  }
  // Children begin after the value, again 4-byte aligned, and run up to the node's own end. Each
  // child is parsed recursively.
  for (cursor = align4(cursor); cursor < end;) {
    const std::uint32_t length = little_endian(bytes, cursor, 2);
    // A zero length would never advance the cursor, so it is rejected instead of looping forever.
    if (length == 0) throw std::runtime_error("empty version node");
    node.children.push_back(parse_version_node(bytes, cursor));
    cursor = align4(cursor + length);
  }
  return node;
}

// Searches only direct children and returns the first match or nullptr, so nested keys need
// chained calls.
const VersionNode* child(const VersionNode& node, const std::string& key) {
  for (const auto& c : node.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

class WindowsResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path path = std::filesystem::path(QV_BINARY_DIR) / "quorvale.res";
    // The whole fixture is skipped rather than failed when the .res file was not produced.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (mingw windres not installed)";
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into one string. A parse failure throws out of SetUp, and gtest reports
    // the test as failed.
    resources_ = parse_res({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  const Bytes* find(std::uint16_t type, std::uint16_t name) const {
    const auto it = resources_.find({type, name});
    // The pointer refers into resources_ and stays valid for the fixture's lifetime.
    return it == resources_.end() ? nullptr : &it->second;
  }
  std::map<ResourceKey, Bytes> resources_;
};

TEST_F(WindowsResourcesTest, IconGroupHoldsSevenPngImages) {
  const Bytes* group = find(kRtGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  // The group header is reserved 0, type 1 for icons, and a count of 7, followed by one 14-byte
  // entry per image.
  EXPECT_EQ(little_endian(*group, 0, 2), 0u);
  EXPECT_EQ(little_endian(*group, 2, 2), 1u);
  ASSERT_EQ(little_endian(*group, 4, 2), 7u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::uint16_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(sizes[i]);
    // Entry i begins at 6 + 14*i, so entry 3 (48 px) starts at offset 48.
    const std::size_t entry = 6 + 14 * std::size_t{i};
    // 256 does not fit the one-byte width and height fields, so it is recorded as 0.
    const std::uint32_t recorded = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(little_endian(*group, entry, 1), recorded);
    EXPECT_EQ(little_endian(*group, entry + 1, 1), recorded);
    EXPECT_EQ(little_endian(*group, entry + 2, 1), 0u);  // no palette
    EXPECT_EQ(little_endian(*group, entry + 4, 2), 1u);  // planes
    EXPECT_EQ(little_endian(*group, entry + 6, 2), 32u);
    // The entry's last field is the RT_ICON id that holds the image. Ids run 1 to 7 in size order,
    // and the byte count at offset 8 must equal that image's size.
    const std::uint32_t id = little_endian(*group, entry + 12, 2);
    EXPECT_EQ(id, i + 1u);
    const Bytes* image = find(kRtIcon, static_cast<std::uint16_t>(id));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(little_endian(*group, entry + 8, 4), image->size());
    // 26 bytes reach through the IHDR bit depth and colour type read below.
    ASSERT_GE(image->size(), 26u);
    EXPECT_EQ(image->substr(0, 8), Bytes("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image->substr(12, 4), "IHDR");
    EXPECT_EQ(be32(*image, 16), sizes[i]);
    EXPECT_EQ(be32(*image, 20), sizes[i]);
    EXPECT_EQ(static_cast<std::uint8_t>((*image)[24]), 8);  // bit depth
    EXPECT_EQ(static_cast<std::uint8_t>((*image)[25]), 6);  // RGBA
  }
  // No eighth icon image exists beyond the seven in the group.
  EXPECT_EQ(find(kRtIcon, 8), nullptr);
}

TEST_F(WindowsResourcesTest, VersionBlock) {
  const Bytes* block = find(kRtVersion, 1);
  ASSERT_NE(block, nullptr);
  // The root's binary value is the 52-byte fixed file info, and the offsets below index into it.
  const VersionNode root = parse_version_node(*block, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const Bytes& fixed = root.value;
  EXPECT_EQ(little_endian(fixed, 0, 4), 0xFEEF04BDu);
  // Each version is two 32-bit words, major<<16|minor then build<<16|revision, so 0x00000001
  // followed by 0 reads as 0.1.0.0.
  EXPECT_EQ(little_endian(fixed, 8, 4), 0x00000001u);   // file version 0.1 ...
  EXPECT_EQ(little_endian(fixed, 12, 4), 0x00000000u);  // ... .0.0
  EXPECT_EQ(little_endian(fixed, 16, 4), 0x00000001u);  // product version 0.1 ...
  EXPECT_EQ(little_endian(fixed, 20, 4), 0x00000000u);  // ... .0.0
  EXPECT_EQ(little_endian(fixed, 24, 4), 0x3Fu);        // flags mask
  EXPECT_EQ(little_endian(fixed, 28, 4), 0u);           // flags
  EXPECT_EQ(little_endian(fixed, 32, 4), 0x40004u);     // VOS_NT_WINDOWS32
  EXPECT_EQ(little_endian(fixed, 36, 4), 1u);           // VFT_APP
  EXPECT_EQ(little_endian(fixed, 40, 4), 0u);

  const VersionNode* strings = child(root, "StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children.front();
  // The table key is language then codepage in hex, and either letter case is accepted.
  EXPECT_TRUE(table.key == "000004B0" || table.key == "000004b0") << table.key;
  std::map<std::string, std::string> entries;
  // A duplicate key would keep its last text. The comparison below demands exactly these five
  // keys.
  for (const auto& entry : table.children) entries[entry.key] = entry.text;
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"CompanyName", "quorvale"},
                                                          {"FileDescription", "Quorvale"},
                                                          {"FileVersion", "0.0.1"},
                                                          {"ProductName", "Quorvale"},
                                                          {"ProductVersion", "0.0.1"}}));

  const VersionNode* vars = child(root, "VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionNode* translation = child(*vars, "Translation");
  ASSERT_NE(translation, nullptr);
  // Translation holds one language/codepage pair of 16-bit words, matching the string table key.
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(little_endian(translation->value, 0, 2), 0x0000u);
  EXPECT_EQ(little_endian(translation->value, 2, 2), 0x04B0u);
}

TEST_F(WindowsResourcesTest, ManifestDependsOnlyOnCommonControlsSix) {
  const Bytes* manifest = find(kRtManifest, 1);
  ASSERT_NE(manifest, nullptr);
  // Each attribute is searched anywhere in the manifest, not tied to a particular element.
  for (const char* expected :
       {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(manifest->find(expected), std::string::npos) << expected;
  }
  std::size_t dependencies = 0;
  // ++at steps past each match so the same tag is not counted twice.
  for (std::size_t at = 0; (at = manifest->find("<dependentAssembly", at)) != std::string::npos; ++at) ++dependencies;
  EXPECT_EQ(dependencies, 1u);
  // None of these may appear, so the manifest adds no elevation, DPI or compatibility settings.
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility"}) {
    EXPECT_EQ(manifest->find(absent), std::string::npos) << absent;
  }
}

}  // namespace
