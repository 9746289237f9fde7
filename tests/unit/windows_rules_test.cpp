#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "path_terms.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/harness.h"

namespace quayline {
namespace {

namespace rules = platform::windows_rules;
namespace fs = std::filesystem;
using rules::RenameDestination;
using rules::RenameSides;
using rules::RenameSource;
using rules::RenameStep;
using Action = RenameStep::Action;

// ---- Long paths: the rules alone, on both builds ----

TEST(WindowsLongPaths, WhichPathsAreLeftAsTheyAre) {
  struct Case {
    std::wstring path;
    bool verbatim_or_device;
    bool fully_qualified;
  };
  const std::vector<Case> cases = {
      {L"\\\\?\\C:\\dir", true, true},
      {L"\\\\?\\UNC\\server\\share", true, true},
      {L"//?/C:/dir", true, true},
      {L"\\\\.\\pipe\\name", true, true},
      {L"\\??\\C:\\dir", true, false},
      {L"C:\\dir", false, true},
      {L"c:/dir", false, true},
      {L"\\\\server\\share\\dir", false, true},
      {L"//server/share", false, true},
      {L"C:dir", false, false},
      {L"\\dir", false, false},
      {L"dir\\file", false, false},
      {L"..", false, false},
      {L".", false, false},
      {L"\\\\?dir", false, true},
      {L"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::path_to_utf8_lossy(Path(c.path)));
    EXPECT_EQ(rules::is_verbatim_or_device(c.path), c.verbatim_or_device);
    EXPECT_EQ(rules::is_fully_qualified(c.path), c.fully_qualified);
  }
}

TEST(WindowsLongPaths, TheLimitIsWhereCreateDirectoryStops) {
  EXPECT_FALSE(rules::needs_extended_form(0));
  EXPECT_FALSE(rules::needs_extended_form(247));
  EXPECT_TRUE(rules::needs_extended_form(248));
  EXPECT_TRUE(rules::needs_extended_form(260));
  EXPECT_TRUE(rules::needs_extended_form(32767));
}

TEST(WindowsLongPaths, ExtendedFormOfAFullPath) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"C:\\dir\\file", L"\\\\?\\C:\\dir\\file"},
      {L"d:\\", L"\\\\?\\d:\\"},
      {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      // Already extended, or a device: unchanged.
      {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir"},
      {L"\\\\?\\UNC\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      {L"\\??\\C:\\dir", L"\\??\\C:\\dir"},
      // Not a full path: nothing to prefix.
      {L"dir\\file", L"dir\\file"},
      {L"C:dir", L"C:dir"},
      {L"\\dir", L"\\dir"},
      {L"", L""},
  };
  for (const auto& [full, expected] : cases) {
    SCOPED_TRACE(platform::path_to_utf8_lossy(Path(full)));
    EXPECT_EQ(rules::extended_form(full), expected);
  }
}

// The limit counts the extended form: four more characters for a drive path, six for a share.
TEST(WindowsLongPaths, NoPathLongerThanTheSystemTakesGoesThrough) {
  struct Case {
    std::wstring prefix;
    std::size_t added;  // characters of the extended form beyond the path's own
  };
  const std::vector<Case> cases = {
      {L"C:\\", 4},
      {L"\\\\server\\share\\", 6},
      {L"\\\\?\\C:\\", 0},
      {L"\\\\?\\UNC\\server\\share\\", 0},
      {L"\\\\.\\device\\", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::path_to_utf8_lossy(Path(c.prefix)));
    for (const std::size_t extended :
         {std::size_t{300}, std::size_t{32767}, std::size_t{32768}, std::size_t{65536 + 20}}) {
      SCOPED_TRACE(extended);
      const std::wstring full = c.prefix + std::wstring(extended - c.added - c.prefix.size(), L'x');
      EXPECT_EQ(rules::extended_form_length(full), extended);
      EXPECT_EQ(rules::extended_form(full).size(), extended);
      EXPECT_EQ(rules::within_path_limit(full), extended <= 32767);
    }
  }
}

// ---- Entries of a listing: the rule alone, on both builds ----

TEST(WindowsListedEntries, AnEntryIsReachedByItsExactNameInTheExtendedForm) {
  struct Case {
    std::wstring folder;  // its full path
    std::wstring name;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {L"C:\\t", L"a.", L"\\\\?\\C:\\t\\a."},
      {L"C:\\t\\", L"b ", L"\\\\?\\C:\\t\\b "},
      {L"C:\\", L"con", L"\\\\?\\C:\\con"},
      // The full path of the drive-relative "M:" names that drive's current folder.
      {L"M:\\cur\\sub\\", L"...", L"\\\\?\\M:\\cur\\sub\\..."},
      {L"\\\\server\\share\\d", L"aux.txt", L"\\\\?\\UNC\\server\\share\\d\\aux.txt"},
      {L"\\\\server\\share", L"n", L"\\\\?\\UNC\\server\\share\\n"},
      // A folder reached this way already: its entries go below it as they are.
      {L"\\\\?\\C:\\t\\x.", L"y ", L"\\\\?\\C:\\t\\x.\\y "},
      {L"\\\\?\\UNC\\server\\share\\", L"n", L"\\\\?\\UNC\\server\\share\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::path_to_utf8_lossy(Path(c.folder + L" + " + c.name)));
    const std::wstring entry = rules::listed_entry_path(c.folder, c.name);
    EXPECT_EQ(entry, c.expected);
    // The entries below it: the same rule, the path so far kept as it is.
    EXPECT_EQ(rules::listed_entry_path(entry, L"z"), entry + L"\\z");
  }
}

// ---- Long paths: the whole conversion, on Windows ----

// Restores the current folder when the case ends.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path saved_;
};

TEST(WindowsLongPaths, ConversionOfGivenPaths) {
  if (native_path_style != PathStyle::Windows)
    GTEST_SKIP() << "the conversion is the Windows layer's; POSIX paths go as given";
  test::TempDir dir;
  const std::wstring base = dir.path().wstring();
  ASSERT_LT(base.size(), 200u) << "the temporary folder leaves no room for the cases";
  ASSERT_EQ(base[1], L':');
  // A name that makes `prefix` followed by a separator and the name `length` characters long.
  const auto filler = [](const std::wstring& prefix, std::size_t length) {
    return std::wstring(length - prefix.size() - 1, L'n');
  };
  const std::wstring at_limit = filler(base, 248);
  const std::wstring below_limit = filler(base, 247);
  const std::wstring long_name(220, L'l');
  std::wstring forward = base;
  for (wchar_t& c : forward) {
    if (c == L'\\')
      c = L'/';
  }
  const std::wstring unc_tail = long_name + L"\\" + long_name;
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      // Drive paths: exactly at the limit and one below it.
      {base + L"\\" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      {base + L"\\" + below_limit, base + L"\\" + below_limit},
      {base + L"\\short", base + L"\\short"},
      // Forward slashes, "." and ".." are resolved the way the system would before the prefix
      // turns its resolving off.
      {forward + L"/./x/../" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      {base + L"\\" + long_name + L"\\..\\" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      // Long given, short full: the system takes it as it is.
      {base + L"\\" + long_name + L"\\..\\short", base + L"\\" + long_name + L"\\..\\short"},
      // Relative to the current folder (set below to `base`), and to the current drive's root.
      {at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      {L".\\" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      {L"x/../" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      {below_limit, below_limit},
      {base.substr(2) + L"\\" + at_limit, L"\\\\?\\" + base + L"\\" + at_limit},
      // Shares.
      {L"\\\\server\\share\\" + unc_tail, L"\\\\?\\UNC\\server\\share\\" + unc_tail},
      {L"//server/share/" + long_name + L"/" + long_name,
       L"\\\\?\\UNC\\server\\share\\" + unc_tail},
      // Already extended, or a device: unchanged.
      {L"\\\\?\\" + base + L"\\" + long_name, L"\\\\?\\" + base + L"\\" + long_name},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
  };
  const CurrentFolder current(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::path_to_utf8_lossy(Path(c.given)));
    const auto converted = platform::api_path(Path(c.given));
    ASSERT_TRUE(converted.ok()) << converted.error().message;
    EXPECT_EQ(*converted, Path(c.expected).native());
  }
}

// "--target ." from a deep folder: the current folder alone makes the path long.
TEST(WindowsLongPaths, TheCurrentFolderCountsForARelativePath) {
  if (native_path_style != PathStyle::Windows)
    GTEST_SKIP() << "the conversion is the Windows layer's; POSIX paths go as given";
  test::TempDir dir;
  const std::wstring base = dir.path().wstring();
  ASSERT_LT(base.size(), 200u);
  for (const std::size_t length : {std::size_t{247}, std::size_t{248}}) {
    SCOPED_TRACE(length);
    const std::wstring deep = base + L"\\" + std::wstring(length - base.size() - 1, L'd');
    ASSERT_TRUE(platform::create_dir_all(Path(deep)).ok());
    const CurrentFolder current(deep);
    const auto api = platform::api_path(Path(L"."));
    ASSERT_TRUE(api.ok()) << api.error().message;
    const Path::string_type& converted = *api;
    if (length < 248)
      EXPECT_EQ(converted, Path(L".").native());
    else
      EXPECT_EQ(converted, Path(L"\\\\?\\" + deep).native());
  }
}

// A path whose extended form is longer than 32,767 characters is refused before any call, by
// its given form, its full form, or the full form of a relative path.
TEST(WindowsLongPaths, PathsBeyondTheLimitAreRefusedWithTheirOwnError) {
  if (native_path_style != PathStyle::Windows)
    GTEST_SKIP() << "the conversion is the Windows layer's; POSIX paths go as given";
  test::TempDir dir;
  const std::wstring base = dir.path().wstring();
  ASSERT_EQ(base[1], L':');
  // A name that makes `prefix` followed by a separator and the name `length` characters long.
  const auto filler = [](const std::wstring& prefix, std::size_t length) {
    return std::wstring(length - prefix.size() - 1, L'n');
  };
  const std::wstring at_limit = base + L"\\" + filler(base, 32767 - 4);
  const std::wstring beyond = base + L"\\" + filler(base, 32767 - 3);
  const CurrentFolder current(dir.path());
  struct Case {
    std::wstring given;
    bool refused;
  };
  const std::vector<Case> cases = {
      {at_limit, false},
      {beyond, true},
      {L"\\\\?\\" + at_limit, false},
      {L"\\\\?\\" + beyond, true},
      {beyond.substr(base.size() + 1), true},  // relative to the current folder
      {at_limit.substr(base.size() + 1), false},
      // The full form is short again, also for a text longer than the limit.
      {beyond + L"\\..", false},
      {base + L"\\" + std::wstring(40000, L'x') + L"\\..\\short", false},
      {at_limit + L"\\x\\..\\y", true},
      {L"\\\\server\\share\\" + std::wstring(32767 - 6 - 15, L's'), false},
      {L"\\\\server\\share\\" + std::wstring(32767 - 5 - 15, L's'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.size());
    const auto converted = platform::api_path(Path(c.given));
    ASSERT_EQ(converted.ok(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(converted.error().os_code, 206);
      EXPECT_EQ(converted.error().kind, ErrorKind::InvalidInput);
    } else {
      EXPECT_LE(converted->size(), 32767u);
    }
  }
  // Every call of the layer fails at once with it, and creates nothing on the way.
  const Path too_long(beyond + L"\\f");
  EXPECT_EQ(platform::create_dir_all(too_long).error().os_code, 206);
  EXPECT_EQ(platform::File::create_write(too_long).error().os_code, 206);
  EXPECT_EQ(platform::metadata(too_long).error().os_code, 206);
  EXPECT_EQ(platform::copy_file(dir / "missing", too_long).error().os_code, 206);
  EXPECT_EQ(platform::DirReader::open(Path(beyond)).error().os_code, 206);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Rename ----

TEST(WindowsRename, StepsAfterARefusedRename) {
  const RenameSides folder_onto_empty{RenameSource::Folder, RenameDestination::EmptyFolder};
  const RenameSides file_onto_empty{RenameSource::NotAFolder, RenameDestination::EmptyFolder};
  const RenameSides folder_onto_full{RenameSource::Folder, RenameDestination::FolderWithEntries};
  const RenameSides file_onto_full{RenameSource::NotAFolder, RenameDestination::FolderWithEntries};
  const RenameSides missing_onto_full{RenameSource::Missing, RenameDestination::FolderWithEntries};
  const RenameSides folder_onto_file{RenameSource::Folder, RenameDestination::NotAFolder};
  struct Case {
    const char* what;
    std::uint32_t move_answer;
    std::optional<std::uint32_t> posix_answer;
    std::optional<RenameSides> sides;
    RenameStep expected;
  };
  const std::vector<Case> cases = {
      // A lock is answered at once, before anything else is tried.
      {"sharing violation", 32, std::nullopt, std::nullopt, {Action::Fail, 32}},
      {"lock violation", 33, std::nullopt, std::nullopt, {Action::Fail, 33}},
      // Any other refusal asks the POSIX rename first.
      {"access denied", 5, std::nullopt, std::nullopt, {Action::TryPosixRename, 0}},
      {"not found", 2, std::nullopt, std::nullopt, {Action::TryPosixRename, 0}},
      {"other volume", 17, std::nullopt, std::nullopt, {Action::TryPosixRename, 0}},
      // Where the system has the POSIX rename, its answer stands, whatever lies at either end:
      // no folder is removed and re-created on the way.
      {"posix success", 5, 0u, std::nullopt, {Action::Succeed, 0}},
      {"posix not empty", 5, 145u, std::nullopt, {Action::Fail, 145}},
      {"posix access denied (a file open in the source folder)",
       5,
       5u,
       folder_onto_empty,
       {Action::Fail, 5}},
      {"posix sharing violation", 5, 32u, std::nullopt, {Action::Fail, 32}},
      {"posix other volume", 17, 17u, std::nullopt, {Action::Fail, 17}},
      {"posix not found", 2, 2u, std::nullopt, {Action::Fail, 2}},
      // Without it, both ends are looked at...
      {"invalid parameter", 5, 87u, std::nullopt, {Action::LookAtBothSides, 0}},
      {"not supported", 5, 50u, std::nullopt, {Action::LookAtBothSides, 0}},
      {"invalid function", 5, 1u, std::nullopt, {Action::LookAtBothSides, 0}},
      {"not implemented", 5, 120u, std::nullopt, {Action::LookAtBothSides, 0}},
      // ...and the contract is built by hand.
      {"folder onto an empty folder", 5, 87u, folder_onto_empty, {Action::ReplaceEmptyFolder, 0}},
      {"folder onto an empty folder, refused as not found",
       2,
       87u,
       folder_onto_empty,
       {Action::ReplaceEmptyFolder, 0}},
      {"file onto an empty folder", 5, 87u, file_onto_empty, {Action::Fail, 5}},
      {"folder onto a folder with entries", 5, 87u, folder_onto_full, {Action::Fail, 145}},
      {"file onto a folder with entries", 5, 87u, file_onto_full, {Action::Fail, 145}},
      {"missing source", 2, 87u, missing_onto_full, {Action::Fail, 2}},
      {"folder onto a file", 5, 87u, folder_onto_file, {Action::Fail, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RenameStep step = rules::next_rename_step(c.move_answer, c.posix_answer, c.sides);
    EXPECT_EQ(static_cast<int>(step.action), static_cast<int>(c.expected.action));
    EXPECT_EQ(step.code, c.expected.code);
  }
}

// ---- File identity ----

TEST(WindowsFileIdentity, FromTheIdInfoAndFromTheHandleInfo) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x02;
  bytes[7] = 0x01;
  bytes[8] = 0x04;
  bytes[15] = 0x03;
  const auto id = rules::identity_from_id_info(0x1122334455667788ULL, bytes);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->volume, 0x1122334455667788ULL);
  EXPECT_EQ(id->index_low, 0x0100000000000002ULL);
  EXPECT_EQ(id->index_high, 0x0300000000000004ULL);

  // Two files whose ids differ only in the high half, as on ReFS, are told apart.
  std::array<std::uint8_t, 16> other = bytes;
  other[15] = 0x05;
  EXPECT_NE(rules::identity_from_id_info(1, bytes), rules::identity_from_id_info(1, other));
  // An all-zero id is no id: the handle information is asked instead.
  EXPECT_EQ(rules::identity_from_id_info(1, {}), std::nullopt);

  const platform::FileId classic =
      rules::identity_from_handle_info(0xAABBCCDD, 0x00010002, 0x00030004);
  EXPECT_EQ(classic.volume, 0xAABBCCDDULL);
  EXPECT_EQ(classic.index_high, 0u);
  EXPECT_EQ(classic.index_low, 0x0001000200030004ULL);
  // A 64-bit index held in a 128-bit id gives the same index fields either way.
  std::array<std::uint8_t, 16> widened{};
  for (std::size_t i = 0; i < 8; ++i)
    widened[i] = static_cast<std::uint8_t>(classic.index_low >> (8 * i));
  const auto from_id = rules::identity_from_id_info(0xAABBCCDD, widened);
  EXPECT_EQ(from_id, classic);
}

// ---- Waiting whole seconds ----

// A span never turns into a wait without end (Sleep's INFINITE) nor into a due time that is
// not relative (zero or positive), however long the wait.
TEST(WindowsWait, LongWaitsGoInSpansTheSystemTakes) {
  constexpr std::uint64_t kSleepMax = 4294967;          // 0xFFFFFFFE ms / 1000
  constexpr std::uint64_t kTimerMax = 922337203685ULL;  // (2^63 - 1) / 10^7
  struct Case {
    std::uint64_t seconds;
    std::uint64_t sleep_span;
    std::uint32_t sleep_ms;
    std::uint64_t timer_span;
  };
  const std::vector<Case> cases = {
      {1, 1, 1000, 1},
      {5, 5, 5000, 5},
      {kSleepMax, kSleepMax, 4294967000u, kSleepMax},
      {kSleepMax + 1, kSleepMax, 4294967000u, kSleepMax + 1},
      {kTimerMax, kSleepMax, 4294967000u, kTimerMax},
      {kTimerMax + 1, kSleepMax, 4294967000u, kTimerMax},
      {UINT64_MAX, kSleepMax, 4294967000u, kTimerMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(rules::next_sleep_span(c.seconds), c.sleep_span);
    EXPECT_EQ(rules::sleep_milliseconds(rules::next_sleep_span(c.seconds)), c.sleep_ms);
    EXPECT_EQ(rules::next_timer_span(c.seconds), c.timer_span);
    const std::int64_t due = rules::timer_due_time(rules::next_timer_span(c.seconds));
    EXPECT_LT(due, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(-due), c.timer_span * 10000000ULL);
  }
}

}  // namespace
}  // namespace quayline
