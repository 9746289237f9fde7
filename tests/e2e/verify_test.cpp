/*
 * Tests the verify command, which hashes a file with SHA-256 and compares the lowercase hex digest
 * with the given text, ignoring only letter case. Each run clears the log first, so the log holds
 * that run's lines. These are a verifying line, then either success or a failure line quoting the
 * expected text as typed and the real digest. Further cases read a file whose reported size is
 * zero, files that cannot be opened, and a sparse file too large to buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sha256.h"
#include "quoted_path.h"
#include "support/harness.h"
#include "text_case.h"

namespace quayline::test {
namespace {

// SHA-256 of "abc" and of empty input.
constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Uppercases ASCII letters only; any other byte, including the bytes of UTF-8 sequences, passes
// through unchanged.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(logs); }

  void clear_log() {
    for (const auto& entry : fs::directory_iterator(logs))
      fs::remove(entry.path());
  }

  RunResult verify(const fs::path& path, const std::string& hash, RunOptions run = {}) {
    clear_log();
    return run_tool({"verify", "--path", arg(path), "--hash", hash}, logs, run);
  }

  std::string first_line(const fs::path& path) const {
    return "INFO - Verifying file: " + quote_path(path);
  }

  TempDir dir;
  fs::path logs = dir / "logs";
  fs::path file = dir / "app.asar";
};

TEST_F(VerifyTest, MatchesWithoutRegardToLetterCase) {
  write_file(file, "abc");
  const std::string digest = kAbcDigest;
  // The exact digest, the digest in capitals, and a mix of both cases all pass.
  const std::string hashes[] = {digest, upper(digest),
                                "BA7816bf8F01CFEA414140de5dae2223b00361a396177a9cb410ff61f20015AD"};
  for (const std::string& hash : hashes) {
    SCOPED_TRACE(hash);
    const RunResult result = verify(file, hash);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(log_messages(logs),
              (std::vector<std::string>{first_line(file), "INFO - File verification successful"}));
  }
}

TEST_F(VerifyTest, AnEmptyFileHasTheDigestOfEmptyInput) {
  write_file(file, "");
  const RunResult result = verify(file, kEmptyDigest);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(VerifyTest, AnyOtherTextFailsAndIsLoggedAsTyped) {
  write_file(file, "");
  const std::string digest = kEmptyDigest;
  // Each case differs from the empty digest: a wrong digest, surrounding blanks, a 0x prefix, 63
  // or 65 characters, nothing at all, or a non-hex last character. No trimming or prefix stripping
  // rescues any of them.
  const std::string cases[] = {
      upper(kAbcDigest),
      " " + digest,
      digest + " ",
      "0x" + digest,
      digest.substr(1),
      digest + "0",
      "",
      digest.substr(0, 63) + "g",
      // U+0130 lower-cases to two code points, never to a hexadecimal digit.
      digest.substr(0, 63) + "\xC4\xB0",
  };
  for (const std::string& hash : cases) {
    SCOPED_TRACE(hash);
    const RunResult result = verify(file, hash);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: Hash verification failed\n");
    EXPECT_EQ(
        log_messages(logs),
        (std::vector<std::string>{first_line(file), "ERROR - Hash verification failed: expected " +
                                                        hash + ", got " + digest}));
  }
}

TEST_F(VerifyTest, AFileIsReadToItsEndWhateverSizeItReports) {
  // Files under /proc report the size 0 and still have content.
  const fs::path file_without_size = "/proc/version";
  if (!fs::exists(file_without_size))
    GTEST_SKIP() << "no file here reports a size smaller than its content";
  const std::string content = read_file(file_without_size);
  ASSERT_FALSE(content.empty());
  // The expected digest comes from content read here through platform::sha256, so this file needs
  // no fixed value.
  const auto digest = platform::sha256(std::as_bytes(std::span(content)));
  ASSERT_TRUE(digest.ok());
  const RunResult result = verify(file_without_size, to_hex_lower(*digest));
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(VerifyTest, AFileThatCannotBeReadFailsWithTheSystemsError) {
  fs::create_directories(dir / "folder");
  // A missing file and a folder both fail after the verifying line, with the system's error number
  // in the report.
  const fs::path cases[] = {dir / "missing.asar", dir / "folder"};
  for (const fs::path& path : cases) {
    SCOPED_TRACE(arg(path));
    const RunResult result = verify(path, kEmptyDigest);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_NE(result.err.find("(os error "), std::string::npos) << result.err;
    EXPECT_EQ(log_messages(logs), std::vector<std::string>{first_line(path)});
  }
  EXPECT_NE(verify(dir / "missing.asar", kEmptyDigest).err.find("(os error 2)"), std::string::npos);
  if (platform_has_share_locks()) {
    // Windows refuses to open a folder as a file with access denied.
    EXPECT_NE(verify(dir / "folder", kEmptyDigest).err.find("(os error 5)"), std::string::npos);
  }
}

TEST_F(VerifyTest, AFileLargerThanMemoryIsOutOfMemory) {
  // A sparse file far larger than the memory of the machines it runs on: the buffer for it cannot
  // be had.
  constexpr std::streamoff kSize = std::streamoff{1} << 40;
  {
    std::ofstream out(file, std::ios::binary);
    out.seekp(kSize - 1);
    out.put('\0');
  }
  std::error_code error;
  if (fs::file_size(file, error) != static_cast<std::uintmax_t>(kSize))
    GTEST_SKIP() << "no sparse file of 1 TiB here";
  RunOptions run;
  // Under AddressSanitizer, a failed allocation must come back as a failure, not end the run.
  run.env.emplace_back("ASAN_OPTIONS", "allocator_may_return_null=1");
  // The hash does not matter here, because the run must fail when it cannot get the buffer, before
  // any comparison.
  const RunResult result = verify(file, kEmptyDigest, run);
  EXPECT_EQ(result.exit_code, 1);
  // (AddressSanitizer warns about the failed allocation first.)
  EXPECT_TRUE(result.err.ends_with("Error: out of memory\n")) << result.err;
  EXPECT_EQ(log_messages(logs), std::vector<std::string>{first_line(file)});
}

}  // namespace
}  // namespace quayline::test
