// Entries whose names the Win32 path rules would change ("a." loses its dot, "b " its space,
// "..." reads as "..", "con" and "aux.txt" name devices), made the way other tools make them:
// on Windows through the "\\?\" form, which takes a name as it is; on POSIX they are plain names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quayline::test {

// The path that reaches `relative` ("/"-separated names, taken exactly) below `folder`, a full
// path: on Windows in the "\\?\" form.
std::filesystem::path exact_path(const std::filesystem::path& folder, const std::string& relative);

// Makes a folder, or a file with `content`, at exact_path(folder, relative); false on failure.
bool make_exact_folder(const std::filesystem::path& folder, const std::string& relative);
bool make_exact_file(const std::filesystem::path& folder, const std::string& relative,
                     const std::string& content);

// The content of the file at exact_path(folder, relative); none when it cannot be read.
std::optional<std::string> read_exact_file(const std::filesystem::path& folder,
                                           const std::string& relative);

// Removes the tree at `folder` (a full path) with every name taken exactly; nothing when it is
// missing.
void remove_exact_tree(const std::filesystem::path& folder);

// Removes such a tree when it goes out of scope, before the case's TempDir does: the clean-up
// of TempDir reads "..." as ".." and would walk up from there.
class ExactTreeCleanup {
 public:
  explicit ExactTreeCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~ExactTreeCleanup() { remove_exact_tree(folder_); }
  ExactTreeCleanup(const ExactTreeCleanup&) = delete;
  ExactTreeCleanup& operator=(const ExactTreeCleanup&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace quayline::test
