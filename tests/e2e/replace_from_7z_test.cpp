#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/drive_mapping.h"
#include "support/folder_chain.h"
#include "support/harness.h"
#include "support/read_only_removal.h"
#include "support/read_share_hold.h"

namespace quayline::test {
namespace {

using Tree = std::map<std::string, std::string>;

const char* const kDirectoryMark = "<directory>";

fs::path archives_dir() {
  return build_tree_path(QUAYLINE_UPDATE_ARCHIVES_DIR);
}

// A path as the tool shows it in its messages (the test paths are plain ASCII).
std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : arg(path)) {
    if (c == '\\' || c == '"' || c == '\'')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// Every entry below `root`: relative path to content, or kDirectoryMark for a folder.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    tree[relative] = entry.is_directory() ? kDirectoryMark : read_file(entry.path());
  }
  return tree;
}

bool is_working_folder(const std::string& relative) {
  return relative.rfind(".backup-", 0) == 0 || relative.rfind(".update-temp-", 0) == 0;
}

Tree without_working_folders(Tree tree) {
  std::erase_if(tree, [](const auto& item) { return is_working_folder(item.first); });
  return tree;
}

// The top-level names of `root` that match `pattern`.
std::vector<std::string> names_matching(const fs::path& root, const std::string& pattern) {
  std::vector<std::string> names;
  const std::regex re(pattern);
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, re))
      names.push_back(name);
  }
  return names;
}

const std::string kTempPattern = R"(\.update-temp-[0-9]+(-[0-9]+)?)";
const std::string kBackupPattern = R"(\.backup-[0-9]{8}-[0-9]{6}(-[0-9]+)?)";

// The working folder's name that a log line shows, or "" when the line shows none.
std::string logged_name(const std::string& line, const std::string& pattern) {
  std::smatch match;
  const std::regex re(pattern + "\"$");
  if (!std::regex_search(line, match, re))
    return "";
  const std::string found = match.str();
  return found.substr(0, found.size() - 1);
}

std::uint64_t unix_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string local_stamp(std::uint64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* parts = std::localtime(&time);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", parts);
  return text;
}

// A 7z archive that holds only the given empty folders.
std::string empty_folders_archive(const std::vector<std::string>& names) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  const auto crc32 = [&](const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data)
      c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  };
  const auto number = [](std::size_t value) {
    std::string out;
    if (value < 0x80) {
      out += static_cast<char>(value);
    } else {
      out += static_cast<char>(0x80 | (value >> 8));
      out += static_cast<char>(value & 0xFF);
    }
    return out;
  };
  const auto little_endian = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
      out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };

  std::string empty_streams((names.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < names.size(); ++i)
    empty_streams[i / 8] = static_cast<char>(empty_streams[i / 8] | (0x80 >> (i % 8)));
  std::string utf16_names(1, '\0');  // not external
  for (const std::string& name : names) {
    for (char c : name)
      utf16_names += std::string{c, '\0'};
    utf16_names += std::string(2, '\0');
  }
  std::string header;
  header += '\x01';  // header
  header += '\x05';  // files
  header += number(names.size());
  header += '\x0E';  // empty streams: every entry, so every entry is a folder
  header += number(empty_streams.size()) + empty_streams;
  header += '\x11';  // names
  header += number(utf16_names.size()) + utf16_names;
  header += '\0';
  header += '\0';

  const std::string start_header =
      little_endian(0, 8) + little_endian(header.size(), 8) + little_endian(crc32(header), 4);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + little_endian(crc32(start_header), 4) +
         start_header + header;
}

class ReplaceFrom7z : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(logs());
    write_file(target() / "app.js", "console.log(\"version 1\");\n");
    write_file(target() / "package.json", "{ \"name\": \"sample\", \"version\": \"1.0.0\" }\n");
    write_file(target() / "resources" / "app.asar", "ASAR version 1\n" + std::string(300, 'y'));
    write_file(target() / "user-data.txt", "the user's own settings\n");
  }

  fs::path target() const { return dir_ / "app"; }
  fs::path logs() const { return dir_ / "logs"; }
  fs::path source() const { return dir_ / "update.7z"; }

  // Puts a copy of one of the prepared archives at source().
  void use_archive(const std::string& name) {
    fs::copy_file(archives_dir() / name, source(), fs::copy_options::overwrite_existing);
  }

  RunResult run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"replace-from7z", "--source", arg(source()), "--target",
                                     arg(target())};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(args, logs());
  }

  std::vector<std::string> messages() const { return log_messages(logs()); }

  // The tree that a full update with update.7z must leave, working folders aside.
  Tree updated_tree() const {
    Tree tree = snapshot(archives_dir() / "update");
    tree["user-data.txt"] = "the user's own settings\n";
    return tree;
  }

  TempDir dir_;
};

TEST_F(ReplaceFrom7z, UpdatesTheFilesBacksUpWhatItReplacesAndLeavesTheRestAlone) {
  use_archive("update.7z");
  const Tree before = snapshot(target());
  const std::uint64_t started = unix_seconds();
  const RunResult result = run({"--delete-source"});
  const std::uint64_t ended = unix_seconds();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const std::vector<std::string> lines = messages();
  ASSERT_EQ(lines.size(), 14u);
  const std::string temp_name = logged_name(lines[2], kTempPattern);
  const std::string backup_name = logged_name(lines[4], kBackupPattern);
  ASSERT_FALSE(temp_name.empty()) << lines[2];
  ASSERT_FALSE(backup_name.empty()) << lines[4];
  const std::uint64_t temp_seconds = std::stoull(temp_name.substr(13));
  EXPECT_GE(temp_seconds, started);
  EXPECT_LE(temp_seconds, ended);
  const std::vector<std::string> expected = {
      "INFO - Extracting 7z archive: " + quoted(source()),
      "INFO - Target directory: " + quoted(target()),
      "INFO - Created temporary directory: " + quoted(target() / temp_name),
      "INFO - Archive extracted successfully",
      "INFO - Creating backup of files to be replaced at: " + quoted(target() / backup_name),
      "INFO - Backup completed",
      "INFO - Removing old files that will be replaced...",
      "INFO - Old files removed successfully",
      "INFO - Moving files to target directory...",
      "INFO - Files moved successfully",
      "INFO - Cleaning up temporary directory...",
      "INFO - Deleting source archive: " + quoted(source()),
      "INFO - Source archive deleted successfully",
      "INFO - Replacement from 7z archive completed successfully",
  };
  EXPECT_EQ(lines, expected);

  EXPECT_EQ(without_working_folders(snapshot(target())), updated_tree());
  EXPECT_FALSE(fs::exists(target() / temp_name));
  EXPECT_FALSE(fs::exists(source()));
  // The backup holds exactly the originals that the archive replaced.
  const Tree backup = snapshot(target() / backup_name);
  const Tree expected_backup = {{"app.js", before.at("app.js")},
                                {"package.json", before.at("package.json")},
                                {"resources", kDirectoryMark},
                                {"resources/app.asar", before.at("resources/app.asar")}};
  EXPECT_EQ(backup, expected_backup);
}

TEST_F(ReplaceFrom7z, FolderThatStaysAfterTheRemovalIsMergedWithTheNewOne) {
  use_archive("update.7z");
  write_file(target() / "resources" / "keep.txt", "not in the archive\n");
  const RunResult result = run({"--skip-backup"});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  Tree expected = updated_tree();
  expected["resources/keep.txt"] = "not in the archive\n";
  EXPECT_EQ(snapshot(target()), expected);  // no backup folder, no temporary folder
  const std::vector<std::string> lines = messages();
  const std::string temp_name = logged_name(lines.at(2), kTempPattern);
  ASSERT_FALSE(temp_name.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO - Cannot move " + quoted(target() / temp_name / "resources") +
                          ", falling back to copy"),
            lines.end());
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("backup"), std::string::npos) << line;
  EXPECT_EQ(lines.back(), "INFO - Replacement from 7z archive completed successfully");
}

// Where the system has no deletion that ignores the read-only mark, removing the old file
// answers access denied, which counts as a lock: after its ten retries the run fails with os
// error 5 and the file stays as it was.
TEST_F(ReplaceFrom7z, AReadOnlyTargetFileIsReplacedWhereTheSystemCanRemoveIt) {
  use_archive("update.7z");
  const fs::path read_only = target() / "app.js";
  fs::permissions(read_only,
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const RunResult result = run({"--skip-backup"});
  if (system_removes_read_only_files()) {
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(without_working_folders(snapshot(target())), updated_tree());
    return;
  }
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("(os error 5)"), std::string::npos) << result.err;
  const std::vector<std::string> lines = messages();
  const auto first_retry =
      std::find(lines.begin(), lines.end(),
                "INFO - Path " + quoted(read_only) + " is locked, retrying... (10 left)");
  ASSERT_NE(first_retry, lines.end());
  ASSERT_GE(lines.end() - first_retry, 12);
  EXPECT_EQ(*(first_retry + 9),
            "INFO - Path " + quoted(read_only) + " is locked, retrying... (1 left)");
  const std::string failure = *(first_retry + 10);
  EXPECT_EQ(failure.rfind("ERROR - Failed to delete " + quoted(read_only) + ": ", 0), 0u)
      << failure;
  EXPECT_NE(failure.find("(os error 5)"), std::string::npos) << failure;
  EXPECT_EQ(read_file(read_only), "console.log(\"version 1\");\n");
}

// "--target ." from a folder so deep that the paths the update makes below it, and the log
// folder, pass the classic length limit only in their full form. The folder itself stays
// short enough to be a current folder and to be set up and checked with ordinary calls.
TEST_F(ReplaceFrom7z, RelativePathsFromADeepFolderWork) {
  fs::path deep = dir_.path();
  while (deep.native().size() < 225)
    deep /= "a-deeper-folder";
  write_file(deep / "app.js", "console.log(\"version 1\");\n");
  write_file(deep / "resources" / "app.asar", "ASAR version 1\n");
  write_file(deep / "user-data.txt", "the user's own settings\n");
  fs::copy_file(archives_dir() / "update.7z", deep / "update.7z");
  RunOptions options;
  options.cwd = deep;
  // Missing yet, and beyond the limit of a folder's creation once made full.
  options.env.emplace_back("LOG_DIR", "logs/a-folder-for-the-log-lines");
  const RunResult result =
      run_tool({"replace-from7z", "--source", "update.7z", "--target", "."}, logs(), options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The log file could be opened: nothing went to standard error instead.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(deep / "app.js"), read_file(archives_dir() / "update" / "app.js"));
  EXPECT_EQ(read_file(deep / "resources" / "app.asar"),
            read_file(archives_dir() / "update" / "resources" / "app.asar"));
  EXPECT_EQ(read_file(deep / "user-data.txt"), "the user's own settings\n");
}

TEST_F(ReplaceFrom7z, EmptyArchiveChangesNothingButLeavesAnEmptyBackup) {
  use_archive("empty.7z");
  const Tree before = snapshot(target());
  const RunResult result = run();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(without_working_folders(snapshot(target())), before);
  const std::vector<std::string> backups = names_matching(target(), kBackupPattern);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(fs::is_empty(target() / backups[0]));
  EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
  EXPECT_EQ(messages().size(), 12u);
}

TEST_F(ReplaceFrom7z, ChecksFailBeforeAnythingIsLoggedOrCreated) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing archive", [] {}, "Error: Archive file does not exist: " + quoted(source())},
      {"missing target",
       [this] {
         use_archive("update.7z");
         fs::remove_all(target());
       },
       "Error: Target directory does not exist: " + quoted(target())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(ReplaceFrom7z, TargetThatIsAFileFailsWhenTheTemporaryFolderIsMade) {
  use_archive("update.7z");
  fs::remove_all(target());
  write_file(target(), "just a file\n");
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("(os error "), std::string::npos) << result.err;
  EXPECT_EQ(read_file(target()), "just a file\n");
  EXPECT_EQ(messages().size(), 2u);
}

TEST_F(ReplaceFrom7z, FailedExtractionLeavesTheTargetAsItWas) {
  struct Case {
    const char* archive;
    std::string error_start;  // after "Failed to extract archive: "
  };
  const std::vector<Case> cases = {
      {"corrupt.7z", ""},
      {"escape.7z", "UnsafeEntryName { "},
      {"a folder", "Io { "},
      // A differential archive would make old.txt an empty file: refused as a whole.
      {"anti.7z", "AntiItem { name: \"old.txt\" }"},
      // Windows would write "x." as "x", over the first entry.
      {"trailing-dot.7z", "UnsafeEntryName { name: \"x.\" }"},
      // Headers of a few hundred bytes to a few kilobytes that declare millions of entries or
      // a name of millions of parts: refused before memory is spent on them.
      {"unnamed-folders-8m.7z", "HeaderTooLarge { "},
      {"same-name-files-7.9m.7z", "HeaderTooLarge { "},
      {"long-name-1m-parts.7z", "EntryNameTooLong { name_start: \"a/a/a/"},
      {"long-name-16.7m-parts.7z", "EntryNameTooLong { name_start: \"a/a/a/"},
  };
  for (const Case& c : cases) {
    const std::string archive = c.archive;
    SCOPED_TRACE(archive);
    fs::remove_all(source());
    if (archive == "a folder") {
      fs::create_directories(source());
    } else {
      use_archive(archive);
    }
    const Tree before = snapshot(target());
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error: Failed to extract archive: " + c.error_start, 0), 0u)
        << result.err;
    EXPECT_EQ(snapshot(target()), before);  // no temporary folder left, no evil.txt
    const std::vector<std::string> lines = messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("INFO - Created temporary directory: ", 0), 0u) << lines.back();
    fs::remove_all(logs());
    fs::create_directories(logs());
  }
}

// One file "a/a/.../a/f" thousands of folders deep: extracted, or refused by the file system
// with its error, never a crash; either way the temporary folder goes, however deep it is.
TEST_F(ReplaceFrom7z, DeeplyNestedEntryEndsCleanly) {
  for (const std::size_t levels : nested_archive_levels()) {
    const std::string archive = "nested-" + std::to_string(levels) + ".7z";
    SCOPED_TRACE(archive);
    use_archive(archive);
    const Tree before = snapshot(target());
    const RunResult result = run();
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.exit_code;
    EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
    if (result.exit_code == 1) {
      EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
      EXPECT_EQ(without_working_folders(snapshot(target())), before);
    } else {
      EXPECT_EQ(result.err, "");
      fs::path deepest = target();
      for (std::size_t i = 0; i < levels; ++i)
        deepest /= "a";
      EXPECT_TRUE(fs::is_regular_file(deepest / "f"));
      std::error_code ignored;
      fs::remove_all(target() / "a", ignored);
    }
    fs::remove_all(logs());
    fs::create_directories(logs());
  }
}

// One name of 32,693 characters (the reader takes names up to 32,767) whose path below the
// target is longer than the 32,767 characters Windows takes: the extraction fails at once and
// nothing is written, in the target or beside it. Wine keeps a path's length in 16 bits; the
// target's name is sized so that the path cut short there would lead beside the target: the
// full path is the case folder, "\", 100 characters of target name, "\.update-temp-" and ten
// digits, "\" and the name, so its extended form is 32,768 characters longer than the case
// folder's with "\" and 50 characters of target name.
TEST_F(ReplaceFrom7z, APathLongerThanTheSystemTakesIsRefusedBeforeAnythingIsWritten) {
  const fs::path long_target = dir_ / std::string(100, 't');
  write_file(long_target / "app.js", "console.log(\"version 1\");\n");
  use_archive("long-path.7z");
  // The case folder as a whole, the log aside.
  const auto everything = [&] {
    Tree tree = snapshot(dir_.path());
    std::erase_if(tree, [](const auto& item) { return item.first.rfind("logs", 0) == 0; });
    return tree;
  };
  const Tree before = everything();
  const RunResult result =
      run_tool({"replace-from7z", "--source", arg(source()), "--target", arg(long_target)}, logs());
  // The report shows the whole path: only its start is worth showing here.
  const std::string report = result.err.substr(0, 200);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(report.rfind("Error: Failed to extract archive: Io { code: ", 0), 0u) << report;
  if (platform_has_drive_letters()) {
    EXPECT_NE(report.find("code: 206,"), std::string::npos) << report;
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(ReplaceFrom7z, ExtractedFileOverATargetFolderFailsTheBackupBeforeAnyChange) {
  use_archive("update.7z");
  fs::remove(target() / "app.js");
  write_file(target() / "app.js" / "inside.txt", "a folder where the archive has a file\n");
  const Tree before = snapshot(target());
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("(os error "), std::string::npos) << result.err;
  EXPECT_EQ(without_working_folders(snapshot(target())), before);
  EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
  EXPECT_EQ(names_matching(target(), kBackupPattern).size(), 1u);  // partial, kept
  EXPECT_EQ(messages().back().rfind("INFO - Creating backup of files to be replaced at: ", 0), 0u);
}

// Working folders never reuse a name that is taken: an earlier backup made in the same second
// must not be mixed with this run's, nor anything else of that name touched.
TEST_F(ReplaceFrom7z, WorkingFoldersAvoidNamesAlreadyInTheTarget) {
  use_archive("update.7z");
  const std::uint64_t now = unix_seconds();
  for (std::uint64_t s = now - 1; s <= now + 60; ++s) {
    write_file(target() / (".update-temp-" + std::to_string(s)), "not a working folder\n");
    write_file(target() / (".backup-" + local_stamp(s)) / "app.js", "an older backup\n");
  }
  const Tree before = snapshot(target());
  const RunResult result = run();
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::vector<std::string> lines = messages();
  const std::string temp_name = logged_name(lines.at(2), kTempPattern);
  const std::string backup_name = logged_name(lines.at(4), kBackupPattern);
  EXPECT_NE(temp_name.find('-', 13), std::string::npos) << temp_name;
  ASSERT_FALSE(backup_name.empty()) << lines.at(4);
  EXPECT_EQ(before.count(backup_name), 0u);
  Tree after = snapshot(target());
  EXPECT_EQ(read_file(target() / backup_name / "app.js"), before.at("app.js"));
  std::erase_if(after, [&](const auto& item) { return item.first.rfind(backup_name, 0) == 0; });
  Tree expected = updated_tree();
  for (const auto& [path, content] : before) {
    if (is_working_folder(path))
      expected[path] = content;
  }
  EXPECT_EQ(after, expected);
}

TEST_F(ReplaceFrom7z, RefusesAnArchiveEntryNamedLikeTheTemporaryFolder) {
  const std::uint64_t now = unix_seconds();
  std::vector<std::string> names;
  for (std::uint64_t s = now - 1; s <= now + 120; ++s)
    names.push_back(".update-temp-" + std::to_string(s));
  write_file(source(), empty_folders_archive(names));
  const Tree before = snapshot(target());
  const RunResult result = run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("Error: Archive contains an entry named like the temporary "
                             "directory: \".update-temp-",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(snapshot(target()), before);
}

// Another process holds a file of the target open without sharing for the whole run.
class ReplaceFrom7zLocked : public ReplaceFrom7z {
 protected:
  void SetUp() override {
    if (!platform_has_share_locks())
      GTEST_SKIP() << "this platform has no sharing violations";
    ReplaceFrom7z::SetUp();
    use_archive("update.7z");
  }

  // Checks the ten retry lines for `path` and the failure line after them, from `at` on; gives
  // the failure's text.
  std::string expect_retries_then_failure(const std::vector<std::string>& lines, std::size_t at,
                                          const fs::path& path) {
    for (int left = 10; left >= 1; --left, ++at) {
      EXPECT_EQ(lines.at(at), "INFO - Path " + quoted(path) + " is locked, retrying... (" +
                                  std::to_string(left) + " left)");
    }
    const std::string prefix = "ERROR - Failed to delete " + quoted(path) + ": ";
    EXPECT_EQ(lines.at(at).rfind(prefix, 0), 0u) << lines.at(at);
    return lines.at(at).substr(prefix.size());
  }

  std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
    return static_cast<std::size_t>(it - lines.begin());
  }
};

TEST_F(ReplaceFrom7zLocked, WithoutBackupTheRemovalGivesUpAndNothingIsRestored) {
  ShareLock lock(target() / "app.js");
  ASSERT_TRUE(lock.held());
  const RunResult result = run({"--skip-backup"});
  lock.release();
  EXPECT_EQ(result.exit_code, 1);

  const std::vector<std::string> lines = messages();
  const std::size_t removing =
      index_of(lines, "INFO - Removing old files that will be replaced...");
  const std::size_t first_retry = index_of(
      lines, "INFO - Path " + quoted(target() / "app.js") + " is locked, retrying... (10 left)");
  ASSERT_GT(first_retry, removing);
  const std::string text = expect_retries_then_failure(lines, first_retry, target() / "app.js");
  EXPECT_NE(text.find("(os error 32)"), std::string::npos) << text;
  ASSERT_EQ(lines.size(), first_retry + 12);
  EXPECT_EQ(lines.back(), "ERROR - Failed to remove old files: " + text);
  EXPECT_EQ(result.err, "Error: " + text + "\n");
  EXPECT_EQ(read_file(target() / "app.js"), "console.log(\"version 1\");\n");
  EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
}

TEST_F(ReplaceFrom7zLocked, WithBackupTheBackupCopyFailsAtOnceAndNothingChanges) {
  const Tree before = snapshot(target());
  ShareLock lock(target() / "app.js");
  ASSERT_TRUE(lock.held());
  const RunResult result = run();
  lock.release();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("(os error 32)"), std::string::npos) << result.err;
  // No retry: the backup line is the last one.
  EXPECT_EQ(messages().back().rfind("INFO - Creating backup of files to be replaced at: ", 0), 0u);
  EXPECT_EQ(without_working_folders(snapshot(target())), before);
  EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
}

TEST_F(ReplaceFrom7zLocked, ArchiveThatCannotBeDeletedOnlyWarnsAfterTheUpdate) {
  ReadShareHold hold(source());
  ASSERT_TRUE(hold.held());
  const RunResult result = run({"--delete-source", "--skip-backup"});
  hold.release();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(without_working_folders(snapshot(target())), updated_tree());
  EXPECT_TRUE(fs::exists(source()));

  const std::vector<std::string> lines = messages();
  ASSERT_GE(lines.size(), 4u);
  const std::size_t at = lines.size() - 4;
  EXPECT_EQ(lines[at], "INFO - Deleting source archive: " + quoted(source()));
  EXPECT_EQ(lines[at + 1].rfind("ERROR - Failed to delete source archive: ", 0), 0u);
  EXPECT_NE(lines[at + 1].find("(os error 32)"), std::string::npos) << lines[at + 1];
  EXPECT_EQ(lines[at + 2],
            "INFO - Warning: Source archive deletion failed, but replacement was successful");
  EXPECT_EQ(lines[at + 3], "INFO - Replacement from 7z archive completed successfully");
}

// The folder lock lets the backup and the deletion of the files inside it through, then stops
// the removal of the emptied folder itself, so the restore has deleted files to put back.
TEST_F(ReplaceFrom7zLocked, FailedRemovalIsRestoredFromTheBackup) {
  const Tree before = snapshot(target());
  ShareLock lock(target() / "resources");
  ASSERT_TRUE(lock.held());
  const RunResult result = run();
  lock.release();
  EXPECT_EQ(result.exit_code, 1);

  const std::vector<std::string> lines = messages();
  const std::string backup_name = logged_name(lines.at(4), kBackupPattern);
  ASSERT_FALSE(backup_name.empty()) << lines.at(4);
  const fs::path locked = target() / "resources";
  const std::size_t first_retry =
      index_of(lines, "INFO - Path " + quoted(locked) + " is locked, retrying... (10 left)");
  const std::string text = expect_retries_then_failure(lines, first_retry, locked);
  std::size_t at = first_retry + 11;
  EXPECT_EQ(lines.at(at++), "ERROR - Failed to remove old files: " + text);
  EXPECT_EQ(lines.at(at++), "ERROR - Attempting to restore from backup...");
  EXPECT_EQ(lines.at(at++), "INFO - Restoring from backup: " + quoted(target() / backup_name));
  // Clearing the restored paths meets the same lock; the copy back goes on regardless.
  expect_retries_then_failure(lines, at, locked);
  at += 11;
  EXPECT_EQ(lines.at(at++), "ERROR - Failed to clear corrupted files during restore: " + text);
  EXPECT_EQ(lines.at(at++), "INFO - Restore completed successfully");
  EXPECT_EQ(lines.size(), at);
  EXPECT_EQ(result.err, "Error: " + text + "\n");

  EXPECT_EQ(without_working_folders(snapshot(target())), before);
  EXPECT_TRUE(names_matching(target(), kTempPattern).empty());
}

}  // namespace
}  // namespace quayline::test
