/*
 * Holds the test harness parts that are the same on every platform: per-case temporary folders
 * named after the running gtest case, the default LOG_DIR for tool runs, whole-file reading and
 * writing, and finding the tool's log and splitting it into messages. run_tool joins the
 * platform's tool_path, arg and run_program.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace quayline::test {

TempDir::TempDir() {
  // One counter for the whole process, so two folders made in one case differ even when the random
  // numbers repeat.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path() / "quayline-tests";
  // Throws when the base folder cannot be made, since no error code is passed.
  fs::create_directories(base);
  // A candidate that already exists makes create_directory return false, and the loop tries
  // another name.
  for (;;) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, current_test_info is null and the name is "case".
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "case";
    for (char& c : name) {
      // For example, "Suite/Param.Case" becomes "Suite_Param.Case".
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.')
        c = '_';
    }
    // Cut to 60 characters; the random number and the counter follow it.
    if (name.size() > 60)
      name.resize(60);
    fs::path candidate =
        base / (name + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // Read-only files left by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Adds owner read, write and execute to every entry before the removal. Errors are ignored
    // here.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  // Errors are ignored, so a failed removal leaves the folder behind instead of throwing from the
  // destructor.
  fs::remove_all(path_, error);
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& log_dir,
                   RunOptions options) {
  bool has_log_dir = false;
  // Any entry that names LOG_DIR counts, even one with no value, so a test that removes LOG_DIR
  // also stops the default from being added.
  for (const auto& [name, value] : options.env)
    has_log_dir |= name == "LOG_DIR";
  if (!has_log_dir)
    options.env.emplace_back("LOG_DIR", arg(log_dir));
  return run_program(tool_path(), args, options);
}

std::string read_file(const fs::path& path) {
  // A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
  // Parent folders are made first; this throws when they cannot be made.
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_log(const fs::path& log_dir) {
  std::error_code error;
  // The first matching file in directory order is taken, and a missing folder gives "".
  for (const auto& entry : fs::directory_iterator(log_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("quayline-", 0) == 0 && entry.path().extension() == ".log") {
      return read_file(entry.path());
    }
  }
  return "";
}

std::vector<std::string> log_messages(const fs::path& log_dir) {
  std::vector<std::string> messages;
  std::istringstream in(read_log(log_dir));
  std::string line;
  const std::string marker = "] [quayline] ";
  while (std::getline(in, line)) {
    // For example, "[t] [quayline] INFO - started" gives "INFO - started". A line without the
    // marker is kept whole.
    const auto at = line.find(marker);
    messages.push_back(at == std::string::npos ? line : line.substr(at + marker.size()));
  }
  return messages;
}

}  // namespace quayline::test
