/*
 * Drives the tool's restart step, alone and after a replace, against a real copy of a sample
 * program. The fixture gives each case a uniquely named copy of the sample, and every start of it
 * adds one line to a marker file beside it. Tests start an instance in the background, run the
 * tool, then read the marker to count starts and compare the log with the six lines a successful
 * restart writes. TearDown ends every process with the case's image name, then retries deleting
 * the copy. Other cases check that a missing path, a missing file or a folder stop the step at the
 * expected log line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "quoted_path.h"
#include "support/background_process.h"
#include "support/harness.h"

namespace quayline::test {
namespace {

using namespace std::chrono_literals;

// Whether a log line belongs to the restart step.
bool is_restart_message(const std::string& message) {
  // A prefix test against each head the restart step logs; rfind at position 0 matches only at the
  // start. "INFO - Restart" also matches the "Restart requested ... skipping" message, which one
  // test below counts.
  for (const char* head : {"INFO - Waiting ", "INFO - Restart", "INFO - Attempt",
                           "INFO - Starting ", "INFO - Application ", "ERROR - Failed to start"}) {
    if (message.rfind(head, 0) == 0)
      return true;
  }
  return false;
}

// Each case runs its own copy of the sample application under a name no other case uses, so
// that cases running side by side never end each other's processes.
class RestartTest : public ::testing::Test {
 protected:
  // The random part makes the name unique to this case, so ending processes by image name in
  // TearDown reaches only its own processes; the helper's extension is kept on the copy.
  void SetUp() override {
    const fs::path sample = helper_program_path("sample_app");
    std::random_device random;
    // The blank makes taskkill's argument one that needs quoting.
    image_ = "ql sample-" + std::to_string(random()) + "-" + std::to_string(random()) +
             sample.extension().string();
    app_ = dir_ / "app";
    logs_ = dir_ / "logs";
    work_ = dir_ / "work";
    for (const fs::path& folder : {app_, logs_, work_})
      fs::create_directories(folder);
    exe_ = app_ / image_;
    fs::copy_file(sample, exe_);
    // The marker sits beside the copy: for an image "ql sample-1-2.exe" it is "ql
    // sample-1-2.exe.starts".
    marker_ = exe_;
    marker_ += ".starts";
  }

  // Processes are ended first, since the copy cannot be deleted while one runs. Then up to 100
  // deletes are tried 100 ms apart, about 10 seconds, and errors go into error_code instead of
  // throwing.
  void TearDown() override {
    // Whatever a case started, and whatever the tool started for it, goes.
    platform::end_processes_by_image_name(image_);
    // The file of a program that still runs cannot be deleted on Windows.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      fs::remove(exe_, error);
      if (!fs::exists(exe_, error))
        break;
      std::this_thread::sleep_for(100ms);
    }
  }

  // One line per start of the sample: "started arguments=N cwd=FOLDER".
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(marker_));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Polls the marker every 50 ms for up to 20 seconds. It returns true only when the count is
  // reached exactly, so an extra start also fails the check.
  bool wait_for_starts(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (starts().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return starts().size() == count;
  }

  // The six lines of a successful restart, in order. Paths are quoted with quote_path but the
  // image name is written bare, so a test can pass a folder's own name here.
  std::vector<std::string> restart_lines(const fs::path& exe, const std::string& delay,
                                         const std::string& image) const {
    return {
        "INFO - Waiting " + delay + " seconds before restarting application...",
        "INFO - Restarting application: " + quote_path(exe),
        "INFO - Attempting to terminate existing processes: " + image,
        "INFO - Attempted to terminate existing processes",
        "INFO - Starting application: " + quote_path(exe),
        "INFO - Application started successfully",
    };
  }

  TempDir dir_;
  fs::path app_;
  fs::path logs_;
  fs::path work_;
  fs::path exe_;
  fs::path marker_;
  std::string image_;
};

TEST_F(RestartTest, EndsTheRunningInstanceAndStartsANewOne) {
  BackgroundProcess running(exe_);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(wait_for_starts(1));

  RunOptions options;
  // Running from work_, not from the log folder, lets the test tell the tool's current directory
  // apart from where its log goes.
  options.cwd = work_;
  const RunResult result = run_tool(
      {"restart", "--target", arg(app_), "--exe-path", arg(exe_), "--delay", "0"}, logs_, options);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(running.wait_for_exit(10000)) << "the running instance was not ended";
  ASSERT_TRUE(wait_for_starts(2));
  // Started without arguments, in the tool's own current directory.
  const std::string started = starts()[1];
  const std::string head = "started arguments=0 cwd=";
  ASSERT_EQ(started.rfind(head, 0), 0u) << started;
  const std::string cwd = started.substr(head.size());
  std::error_code error;
  // The folder text is taken as UTF-8 bytes and rebuilt as a u8string path. fs::equivalent then
  // compares the folders themselves, not their spellings, so a differently written path to work_
  // still matches.
  EXPECT_TRUE(fs::equivalent(
      fs::path(std::u8string(reinterpret_cast<const char8_t*>(cwd.data()), cwd.size())), work_,
      error))
      << started;
  EXPECT_EQ(log_messages(logs_), restart_lines(exe_, "0", image_));
}

TEST_F(RestartTest, ToolWithoutStandardHandlesStillStartsTheApplication) {
  RunOptions options;
  // With no standard handles the tool can report nothing, so success is judged only by status, the
  // new start and the log.
  options.no_std_handles = true;
  const RunResult result = run_tool(
      {"restart", "--target", arg(app_), "--exe-path", arg(exe_), "--delay", "0"}, logs_, options);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(wait_for_starts(1));
  EXPECT_EQ(log_messages(logs_), restart_lines(exe_, "0", image_));
}

TEST_F(RestartTest, WithoutExecutablePathOnlyLogsTheSkip) {
  // The target is read by nothing: a missing one changes nothing.
  const RunResult result =
      run_tool({"restart", "--target", arg(dir_ / "missing"), "--delay", "0"}, logs_);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(log_messages(logs_),
            std::vector<std::string>{"INFO - No executable path provided, skipping restart"});
}

TEST_F(RestartTest, MissingExecutableFailsAfterTheDelayAndEndsNothing) {
  BackgroundProcess running(exe_);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(wait_for_starts(1));
  // The same file name in another folder: the running instance would match it.
  const fs::path missing = dir_ / "elsewhere" / image_;

  // Timing the run shows that the 1-second delay passes before the missing file is noticed.
  const auto begin = std::chrono::steady_clock::now();
  const RunResult result = run_tool(
      {"restart", "--target", arg(app_), "--exe-path", arg(missing), "--delay", "1"}, logs_);
  const auto elapsed = std::chrono::steady_clock::now() - begin;

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Executable does not exist: " + quote_path(missing) + "\n");
  // The log stops after the restarting line and no termination is attempted. The instance started
  // above must then survive a further 500 ms wait and must not have been restarted.
  EXPECT_EQ(log_messages(logs_), (std::vector<std::string>{
                                     "INFO - Waiting 1 seconds before restarting application...",
                                     "INFO - Restarting application: " + quote_path(missing),
                                 }));
  EXPECT_GE(elapsed, 1s) << "the delay comes before the existence test";
  EXPECT_FALSE(running.wait_for_exit(500)) << "a process was ended";
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(RestartTest, FolderAsExecutableFailsToStart) {
  // Embedding the random image name keeps the folder name unique to this case.
  const std::string folder_name = "qlsample-folder-" + image_;
  const fs::path folder = dir_ / folder_name;
  fs::create_directories(folder);

  const RunResult result = run_tool(
      {"restart", "--target", arg(app_), "--exe-path", arg(folder), "--delay", "0"}, logs_);

  EXPECT_EQ(result.exit_code, 1);
  std::vector<std::string> messages = log_messages(logs_);
  ASSERT_EQ(messages.size(), 6u) << result.err;
  const std::string failure = messages.back();
  messages.pop_back();
  // The folder's own name takes the image name's place. The expected success line is dropped, and
  // the failure line is checked on its own below.
  std::vector<std::string> expected = restart_lines(folder, "0", folder_name);
  expected.pop_back();
  EXPECT_EQ(messages, expected);
  const std::string head = "ERROR - Failed to start application: ";
  ASSERT_EQ(failure.rfind(head, 0), 0u) << failure;
  EXPECT_GT(failure.size(), head.size()) << "the failure's own text is missing";
  // The logged failure and the reported error are one text.
  EXPECT_EQ(result.err, "Error: " + failure.substr(std::string("ERROR - ").size()) + "\n");
}

TEST_F(RestartTest, ReplaceWithRestartRestartsAfterTheArchiveIsReplaced) {
  write_file(app_ / "app.asar", "old archive");
  write_file(dir_ / "new.asar", "new archive");
  BackgroundProcess running(exe_);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(wait_for_starts(1));

  const RunResult result = run_tool({"replace", "--source", arg(dir_ / "new.asar"), "--target",
                                     arg(app_), "--restart", "-w", "0", "--exe-path", arg(exe_)},
                                    logs_);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(app_ / "app.asar"), "new archive");
  EXPECT_TRUE(running.wait_for_exit(10000)) << "the running instance was not ended";
  EXPECT_TRUE(wait_for_starts(2));
  const std::vector<std::string> messages = log_messages(logs_);
  const std::vector<std::string> expected = restart_lines(exe_, "0", image_);
  // The restart's six lines must close the log, and the replacement message must come before them.
  // If that message is missing, find returns end, its index equals the size, and the check fails.
  ASSERT_GT(messages.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(messages.end() - 6, messages.end()), expected);
  const auto replaced =
      std::find(messages.begin(), messages.end(), "INFO - Asar files replaced successfully");
  EXPECT_LT(replaced - messages.begin(), static_cast<std::ptrdiff_t>(messages.size() - 6))
      << "the restart comes after the replacement";
}

TEST_F(RestartTest, ReplaceWithRestartButNoExecutableOnlyLogsTheSkip) {
  write_file(app_ / "app.asar", "old archive");
  write_file(dir_ / "new.asar", "new archive");

  const RunResult result = run_tool({"replace", "--source", arg(dir_ / "new.asar"), "--target",
                                     arg(app_), "--restart", "-w", "0"},
                                    logs_);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(app_ / "app.asar"), "new archive");
  const std::vector<std::string> messages = log_messages(logs_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            "INFO - Restart requested but no executable path provided, skipping restart");
  // Exactly one line matches a restart head: the skip message itself, since it starts with "INFO -
  // Restart".
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), is_restart_message), 1);
}

// --exe-path alone does not ask for a restart: no restart line is logged, the instance survives
// and the marker keeps one start.
TEST_F(RestartTest, ExecutablePathWithoutRestartFlagRestartsNothing) {
  write_file(app_ / "app.asar", "old archive");
  write_file(dir_ / "new.asar", "new archive");
  BackgroundProcess running(exe_);
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(wait_for_starts(1));

  const RunResult result = run_tool({"replace", "--source", arg(dir_ / "new.asar"), "--target",
                                     arg(app_), "-w", "0", "--exe-path", arg(exe_)},
                                    logs_);

  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(app_ / "app.asar"), "new archive");
  for (const std::string& message : log_messages(logs_))
    EXPECT_FALSE(is_restart_message(message)) << message;
  EXPECT_FALSE(running.wait_for_exit(500)) << "a process was ended";
  EXPECT_EQ(starts().size(), 1u);
}

}  // namespace
}  // namespace quayline::test
