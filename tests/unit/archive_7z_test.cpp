// The 7z reader against archives that Debian's 7-Zip and bsdtar made at build time, and
// hostile ones written byte by byte (tests/fixtures/make-7z-archives): every coder chain,
// several solid blocks, hostile names and headers, links, times, damage, passwords.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive_7z.h"
#include "archive_7z_internal.h"
#include "quoted_path.h"
#include "support/file_times.h"
#include "support/harness.h"

#include "7zCrc.h"

namespace quayline {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path fixtures() {
  return fs::path(QUAYLINE_7Z_FIXTURES);
}

fs::path archive(const std::string& name) {
  return fixtures() / (name + ".7z");
}

std::string extract_error(const fs::path& source, const fs::path& destination) {
  const Status status = extract_7z(source, destination);
  return status.ok() ? std::string("(success)") : status.error().message;
}

// Every path below `root` with its kind ('d' or 'f') and, for files, its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink())
      entries[relative] = "link";
    else if (entry.is_directory())
      entries[relative] = "d";
    else
      entries[relative] = "f:" + test::read_file(entry.path());
  }
  return entries;
}

void expect_same_tree(const fs::path& expected, const fs::path& actual) {
  const auto want = snapshot(expected);
  const auto got = snapshot(actual);
  for (const auto& [name, content] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      ADD_FAILURE() << "missing " << name;
    } else if (found->second != content) {
      ADD_FAILURE() << name << " differs (" << found->second.size() << " bytes, wanted "
                    << content.size() << ")";
    }
  }
  for (const auto& [name, content] : got) {
    if (!want.contains(name))
      ADD_FAILURE() << "unexpected " << name;
  }
}

void expect_same_write_times(const fs::path& expected, const fs::path& actual) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(expected)) {
    if (!entry.is_regular_file() || entry.file_size() == 0)
      continue;
    const fs::path extracted = actual / entry.path().lexically_relative(expected);
    const auto difference = fs::last_write_time(extracted) - entry.last_write_time();
    EXPECT_LT(std::chrono::abs(difference), std::chrono::milliseconds(1))
        << extracted << " has another write time";
  }
}

// A parameter's archive name as a test name.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (c == '-')
      c = '_';
  }
  return name;
}

class CoderArchive : public ::testing::TestWithParam<std::string> {};

TEST_P(CoderArchive, ExtractsEveryEntryByteForByteWithItsWriteTime) {
  TempDir dir;
  const fs::path destination = dir / "missing" / "out";
  const Status status = extract_7z(archive(GetParam()), destination);
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_same_tree(fixtures() / "tree", destination);
  EXPECT_TRUE(fs::is_directory(destination / "app" / "empty-folder"));
  expect_same_write_times(fixtures() / "tree", destination);
}

INSTANTIATE_TEST_SUITE_P(Chains, CoderArchive,
                         ::testing::Values("copy", "lzma", "lzma2", "delta-lzma2", "delta-copy",
                                           "bcj-lzma", "bcj-lzma2", "bcj2", "ppc-lzma", "ppc-lzma2",
                                           "arm-lzma", "arm-lzma2", "armt-lzma", "armt-lzma2",
                                           "sparc-lzma", "sparc-lzma2", "ia64-lzma2", "arm64-lzma2",
                                           "riscv-lzma2"),
                         test_name);

// Every chain of one or two filters in front of LZMA or LZMA2, named as the fixture script
// names them: FILTER[-FILTER]-CODER.
std::vector<std::string> filter_chains() {
  const std::vector<std::string> filters = {"delta", "bcj", "ppc", "arm", "armt", "sparc"};
  std::vector<std::string> chains;
  for (const std::string coder : {"lzma", "lzma2"}) {
    for (const std::string& first : filters) {
      chains.push_back(first + "-" + coder);
      for (const std::string& second : filters)
        chains.push_back(first + "-" + second + "-" + coder);
    }
  }
  return chains;
}

class FilterChainArchive : public ::testing::TestWithParam<std::string> {};

// A solid block of a few MiB, so that every buffer refills many times; a filter that reads from
// another gets its input in pieces cut wherever the other held back an unfinished instruction.
TEST_P(FilterChainArchive, ExtractsSeveralMiBOfOneBlockByteForByte) {
  TempDir dir;
  const Status status = extract_7z(archive("chain-" + GetParam()), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_same_tree(fixtures() / "chain-tree", dir.path());
}

INSTANTIATE_TEST_SUITE_P(Chains, FilterChainArchive, ::testing::ValuesIn(filter_chains()),
                         test_name);

TEST(Archive7z, StreamsSeveralSolidBlocksLargerThanTheDictionary) {
  TempDir dir;
  const Status status = extract_7z(archive("large"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  expect_same_tree(fixtures() / "large-tree", dir.path());
}

// The creation time cannot be checked: Linux has no call to set one and Wine ignores it.
TEST(Archive7z, StoredAccessAndWriteTimesAreSet) {
  TempDir dir;
  const Status status = extract_7z(archive("times"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  // 2021-03-04 05:06:07.5 UTC, as the fixture stores it; read before the content is, which
  // would move the access time.
  constexpr std::uint64_t kStored = (1614834367ull + 11644473600ull) * 10000000ull + 5000000ull;
  const test::StoredTimes times = test::stored_times(dir / "readme.txt");
  EXPECT_EQ(times.access, kStored);
  EXPECT_EQ(times.write, kStored);
  EXPECT_EQ(test::read_file(dir / "readme.txt"),
            test::read_file(fixtures() / "tree" / "readme.txt"));
}

TEST(Archive7z, EmptyArchiveCreatesOnlyTheDestination) {
  TempDir dir;
  const Status status = extract_7z(archive("empty"), dir / "out");
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(Archive7z, LinkEntriesBecomeRegularFilesHoldingTheLinkText) {
  TempDir dir;
  const Status status = extract_7z(archive("links"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  for (const char* name : {"link-to-readme", "dangling", "readme.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
  }
  EXPECT_EQ(test::read_file(dir / "link-to-readme"), "readme.txt");
  EXPECT_EQ(test::read_file(dir / "dangling"), "../nowhere/missing.txt");
  EXPECT_EQ(test::read_file(dir / "readme.txt"), "target\n");
}

TEST(Archive7z, StoredPosixPermissionsAreKept) {
  if (sizeof(fs::path::value_type) != 1)
    GTEST_SKIP() << "Windows files have no POSIX permission bits";
  TempDir dir;
  const Status status = extract_7z(archive("modes"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(dir / "app-binary").permissions() & exec, exec);
  EXPECT_EQ(fs::status(dir / "data.txt").permissions() & exec, fs::perms::none);
  // A link's bits are not applied to the regular file written in its place.
  ASSERT_TRUE(extract_7z(archive("links"), dir / "links").ok());
  EXPECT_EQ(fs::status(dir / "links" / "link-to-readme").permissions() & fs::perms::others_write,
            fs::perms::none);
}

// A hostile archive is refused before anything is written: a destination that does not exist
// stays missing, one that exists keeps exactly what it held.
TEST(Archive7z, NamesLeavingTheDestinationAreRefusedWithNothingWritten) {
  const std::string absolute =
      (fs::path(QUAYLINE_7Z_FIXTURES) / "hostile" / "evil.txt").generic_string();
  struct Case {
    const char* archive;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"evil-parent", "../evil.txt"},
      {"evil-nested", "sub/../../evil.txt"},
      // bsdtar stores the Linux path, which starts with a root.
      {"evil-absolute", absolute.substr(absolute.find('/'))},
      // A drive and a device on Windows; refused on Linux too, so that an archive behaves
      // the same on both.
      {"evil-drive", "C:evil.txt"},
      {"evil-device", "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    EXPECT_EQ(extract_error(archive(c.archive), dir / "new"),
              "UnsafeEntryName { name: " + quote_text(c.name) + " }");
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));

    test::write_file(dir / "old" / "kept.txt", "kept");
    const auto before = snapshot(dir / "old");
    EXPECT_NE(extract_error(archive(c.archive), dir / "old"), "(success)");
    EXPECT_EQ(snapshot(dir / "old"), before);
  }
}

TEST(Archive7z, BackslashesInStoredNamesSeparateFolders) {
  TempDir dir;
  const Status status = extract_7z(archive("backslash"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(test::read_file(dir / "sub" / "good.txt"), "good\n");
}

TEST(Archive7z, PasswordArchivesSayTheyNeedOneWithAndWithoutEncryptedHeaders) {
  for (const char* name : {"password", "password-header"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const Status status = extract_7z(archive(name), dir / "out");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "PasswordRequired");
    EXPECT_EQ(status.error().kind, ErrorKind::Unsupported);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// Valid archives that the reader does not extract: refused before anything is written, with
// the reason in the message.
TEST(Archive7z, RefusedArchivesNameTheReasonAndWriteNothing) {
  struct Case {
    const char* archive;
    std::string message;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"ppmd", "Unsupported { coder: \"PPMD\" }", ErrorKind::Unsupported},
      {"bzip2", "Unsupported { coder: \"BZip2\" }", ErrorKind::Unsupported},
      {"deflate", "Unsupported { coder: \"Deflate\" }", ErrorKind::Unsupported},
      {"unnamed-stdin", "UnnamedEntry { index: 0 }", ErrorKind::InvalidInput},
      {"unnamed-second", "UnnamedEntry { index: 1 }", ErrorKind::InvalidInput},
      {"unnamed-folder", "UnnamedEntry { index: 1 }", ErrorKind::InvalidInput},
      // "x." would be written as "x" on Windows, over the entry before it.
      {"trailing-dot", "UnsafeEntryName { name: \"x.\" }", ErrorKind::InvalidInput},
      // Shown by its first 256 units, less the half of the pair of surrogates that they end in.
      {"name-32768",
       "EntryNameTooLong { name_start: \"" + std::string(255, 'b') +
           "\", length: 32768, limit: 32767 }",
       ErrorKind::InvalidInput},
      // The first of the differential archive's three deletion marks.
      {"anti", "AntiItem { name: \"gone.txt\" }", ErrorKind::InvalidInput},
      // Checked before anything is allocated for the header.
      {"header-declares-16g", "HeaderTooLarge { size: 17179869184, limit: 67108864 }",
       ErrorKind::InvalidData},
      {"header-unpacks-1g", "HeaderTooLarge { size: 1073741824, limit: 67108864 }",
       ErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    const Status status = extract_7z(archive(c.archive), dir / "new");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, c.message);
    EXPECT_EQ(status.error().kind, c.kind);
    EXPECT_FALSE(fs::exists(dir / "new"));

    test::write_file(dir / "old" / "kept.txt", "kept");
    const auto before = snapshot(dir / "old");
    EXPECT_EQ(extract_error(archive(c.archive), dir / "old"), c.message);
    EXPECT_EQ(snapshot(dir / "old"), before);
  }
}

// A few bytes of header that declare 2,147,483,632 entries: refused by what their records would
// take, before anything is allocated by the count.
TEST(Archive7z, EntriesThatWouldTakeMoreThanTheHeaderBudgetAreRefused) {
  TempDir dir;
  const Status status = extract_7z(archive("header-counts-2g-entries"), dir / "new");
  ASSERT_FALSE(status.ok());
  const std::string& message = status.error().message;
  EXPECT_TRUE(message.starts_with("HeaderTooLarge { size: ")) << message;
  EXPECT_TRUE(message.ends_with(", limit: " + std::to_string(archive7z::kMaxHeaderMemory) + " }"))
      << message;
  EXPECT_GT(std::stoull(message.substr(std::string("HeaderTooLarge { size: ").size())),
            std::uint64_t{0x7FFFFFF0} * 64);
  EXPECT_EQ(status.error().kind, ErrorKind::InvalidData);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(Archive7z, NamesOfTheLongestLengthReadAreExtracted) {
  TempDir dir;
  const Status status = extract_7z(archive("name-32767"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(test::read_file(dir / "a" / "f"), "f\n");
}

// Archives store any 64-bit value as a time. Those that the system cannot represent are
// skipped: the file is written and keeps the time of its writing.
TEST(Archive7z, StoredTimesThatCannotBeRepresentedAreSkipped) {
  TempDir dir;
  const Status status = extract_7z(archive("extreme-times"), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message;
  for (const char* name :
       {"high-bit.txt", "all-ones.txt", "year-1601.txt", "year-30828.txt", "ordinary.txt"}) {
    EXPECT_EQ(test::read_file(dir / name), std::string(name) + "\n");
  }
  constexpr std::uint64_t kOrdinary = (1614834367ull + 11644473600ull) * 10000000ull + 5000000ull;
  EXPECT_EQ(test::stored_times(dir / "ordinary.txt").write, kOrdinary);
  // 2021-01-01 UTC: a skipped time leaves the time of the writing, later than that.
  constexpr std::uint64_t k2021 = (1609459200ull + 11644473600ull) * 10000000ull;
  for (const char* name : {"high-bit.txt", "all-ones.txt"}) {
    const std::uint64_t write = test::stored_times(dir / name).write;
    EXPECT_GT(write, k2021) << name;
    EXPECT_LT(write, std::uint64_t{1} << 63) << name;
  }
}

TEST(Archive7z, DamagedArchivesFail) {
  TempDir dir;
  EXPECT_TRUE(extract_error(archive("truncated"), dir / "a").starts_with("Damaged { detail: "));

  // Stored bytes changed: only the checksum can tell.
  const Status flipped = extract_7z(archive("flipped-copy"), dir / "b");
  ASSERT_FALSE(flipped.ok());
  EXPECT_TRUE(flipped.error().message.starts_with("ChecksumMismatch { entry: \""))
      << flipped.error().message;
  EXPECT_EQ(flipped.error().kind, ErrorKind::InvalidData);

  // Compressed bytes changed: the decoder or the checksum notices.
  const std::string message = extract_error(archive("flipped-lzma2"), dir / "c");
  EXPECT_TRUE(message.starts_with("ChecksumMismatch { entry: ") ||
              message.starts_with("Damaged { detail: "))
      << message;

  test::write_file(dir / "not-an-archive.7z", "just text, no archive here");
  EXPECT_EQ(extract_error(dir / "not-an-archive.7z", dir / "d"),
            "Damaged { detail: \"not a 7z archive\" }");
}

TEST(Archive7z, FileSystemFailuresAreIoErrorsWithTheirPath) {
  TempDir dir;
  const fs::path missing = dir / "missing.7z";
  const Status status = extract_7z(missing, dir / "out");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message.starts_with("Io { code: 2, kind: NotFound, message: \""))
      << status.error().message;
  EXPECT_TRUE(status.error().message.ends_with(
      ", path: " + quote_text(platform::path_to_utf8_lossy(missing)) + " }"))
      << status.error().message;
  EXPECT_EQ(status.error().kind, ErrorKind::NotFound);

  // A folder in place of the archive cannot be opened for reading.
  EXPECT_TRUE(extract_error(dir.path(), dir / "out").starts_with("Io { code: "));

  // A file in place of the destination.
  test::write_file(dir / "file", "x");
  EXPECT_TRUE(extract_error(archive("lzma2"), dir / "file").starts_with("Io { "));
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t read_le(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void write_le(std::string& bytes, std::size_t at, int size, std::uint64_t value) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t crc32(const std::string& bytes, std::size_t at, std::size_t size) {
  static const bool table_ready = (CrcGenerateTable(), true);
  (void)table_ready;
  return CrcCalc(bytes.data() + at, size);
}

// The checksums of the start header and of the header it points at made to match the
// bytes, so that the header's reading sees a change instead of a checksum mismatch.
void repair_checksums(std::string& bytes) {
  const std::uint64_t offset = read_le(bytes, 12, 8);
  const std::uint64_t size = read_le(bytes, 20, 8);
  if (32 + offset + size <= bytes.size())
    write_le(bytes, 28, 4, crc32(bytes, 32 + offset, size));
  write_le(bytes, 8, 4, crc32(bytes, 12, 20));
}

// Damage is reported as damage: a truncated archive, or a header whose bytes changed (its
// checksums repaired), is `Damaged`, `ChecksumMismatch` or a refusal of what the changed bytes
// now say (a name, a header too large); `Unsupported` only for a coder id that the change
// turned into another coder's.
TEST(Archive7z, DamageIsReportedAsDamage) {
  TempDir dir;
  std::size_t cases = 0;
  const auto check = [&](const std::string& bytes, const std::string& what, bool must_fail) {
    const fs::path case_dir = dir / std::to_string(cases++);
    test::write_file(case_dir / "damaged.7z", bytes);
    const Status status = extract_7z(case_dir / "damaged.7z", case_dir / "out");
    if (status.ok()) {
      EXPECT_FALSE(must_fail) << what;
      return;
    }
    const Error& error = status.error();
    if (error.kind == ErrorKind::Unsupported) {
      EXPECT_TRUE(error.message.starts_with("Unsupported { coder: \"") ||
                  error.message == "PasswordRequired")
          << what << ": " << error.message;
    }
    EXPECT_NE(error.kind, ErrorKind::OutOfMemory) << what << ": " << error.message;
    EXPECT_FALSE(error.message.starts_with("Internal")) << what << ": " << error.message;
    if (must_fail) {
      EXPECT_EQ(error.kind, ErrorKind::InvalidData) << what << ": " << error.message;
    }
  };

  for (const char* name : {"small", "small-packed"}) {
    SCOPED_TRACE(name);
    const std::string original = file_bytes(archive(name));
    ASSERT_GT(original.size(), 32u);
    // The whole header is at the end: every truncation loses part of it. Every length of the
    // start header, then every eleventh.
    for (std::size_t size = 0; size < original.size(); size += size < 33 ? 1 : 11)
      check(original.substr(0, size), "truncated to " + std::to_string(size), true);

    // The start header's fields and every byte of the header, changed one at a time: the
    // lowest bit, the highest or all of them, in turn.
    const std::size_t header_start = 32 + read_le(original, 12, 8);
    std::vector<std::size_t> offsets;
    for (std::size_t at = 12; at < 28; ++at)
      offsets.push_back(at);
    for (std::size_t at = header_start; at < original.size(); ++at)
      offsets.push_back(at);
    constexpr unsigned char kMasks[] = {0x01, 0x80, 0xFF};
    for (const std::size_t at : offsets) {
      const unsigned char mask = kMasks[at % 3];
      std::string bytes = original;
      bytes[at] = static_cast<char>(bytes[at] ^ mask);
      repair_checksums(bytes);
      check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(mask), false);
    }
  }
}

TEST(Archive7zNames, SafeNamesResolveInsideTheDestination) {
  using Parts = std::vector<std::u16string>;
  const std::vector<std::pair<std::u16string, Parts>> cases = {
      {u"a/b.txt", {u"a", u"b.txt"}},
      {u"a\\b.txt", {u"a", u"b.txt"}},
      {u"./a//b/", {u"a", u"b"}},
      {u"a/../b", {u"b"}},
      {u"a/b/../../c", {u"c"}},
      {u"", {}},
      {u".", {}},
      {u".hidden", {u".hidden"}},
      {u"CONFIG.sys", {u"CONFIG.sys"}},
      {u"COM10", {u"COM10"}},
      {u"nul-data", {u"nul-data"}},
      {u"caf\u00e9/\u65e5\u672c", {u"caf\u00e9", u"\u65e5\u672c"}},
      {u" leading.space", {u" leading.space"}},
      {u"a.b/c.d", {u"a.b", u"c.d"}},
  };
  for (const auto& [name, parts] : cases) {
    const auto components = archive7z::entry_components(name);
    ASSERT_TRUE(components.has_value()) << quote_text(name);
    EXPECT_EQ(*components, parts) << quote_text(name);
  }
}

TEST(Archive7zNames, AbsoluteClimbingAndDeviceNamesAreRefused) {
  for (const std::u16string name : {
           u"../evil.txt",
           u"..\\evil.txt",
           u"a/../../evil.txt",
           u"a\\..\\..\\evil.txt",
           u"/etc/passwd",
           u"\\Windows\\evil.dll",
           u"\\\\server\\share\\evil.txt",
           u"\\\\?\\C:\\evil.txt",
           u"\\\\.\\PhysicalDrive0",
           u"//server/share/evil.txt",
           u"C:\\evil.txt",
           u"C:evil.txt",
           u"c:/evil.txt",
           u"a/b.txt:stream",
           u"CON",
           u"a/con.txt",
           u"NUL",
           u"aux.js",
           u"LPT1.log",
           u"COM9",
           u"com\u00b9",
           u"CONOUT$",
           u"...",
           u"a/.. /evil.txt",
           u"a/ /b",
           // Windows drops a trailing dot or space from each component.
           u"x.",
           u"x ",
           u"dir./file",
           u"dir /file",
           u"a/b.txt.",
           u"a/b.txt. ",
       }) {
    EXPECT_FALSE(archive7z::entry_components(name).has_value()) << quote_text(name);
  }
}

TEST(Archive7zNames, ComponentsJoinIntoOnePlatformPath) {
  EXPECT_EQ(Path(archive7z::components_to_native({u"a", u"caf\u00e9", u"b.txt"})),
            Path("a") / platform::path_from_arg("caf\u00e9") / "b.txt");
  // An unpaired surrogate stays exactly as stored (WTF-8 on POSIX, the unit itself on Windows).
  EXPECT_EQ(Path(archive7z::components_to_native({std::u16string(1, u'\xdc00'), u"f"})),
            platform::path_from_arg("\xed\xb0\x80") / "f");
  EXPECT_TRUE(archive7z::components_to_native({}).empty());
}

TEST(Archive7zNames, NamesAndDetailsShowInTheQuotedForm) {
  EXPECT_EQ(quote_text(std::string_view("a\"b\\c\n\t\r")), "\"a\\\"b\\\\c\\n\\t\\r\"");
  EXPECT_EQ(quote_text(std::u16string_view(u"x\u0001\u00e9")), "\"x\\u{1}\u00e9\"");
  EXPECT_EQ(quote_text(std::u16string(1, u'\xd800')), "\"\\u{d800}\"");
  // Unlike a quoted path, text keeps its single quotes; bytes that are not UTF-8 show as \x.
  EXPECT_EQ(quote_text(std::string_view("it's\xff")), "\"it's\\xff\"");
}

}  // namespace
}  // namespace quayline
