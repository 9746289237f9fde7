/*
 * No name is special on POSIX, so each helper joins the relative path to the folder with the /
 * operator and works through the standard library. Failures give false, no value, or nothing at
 * all.
 */
#include <fstream>
#include <sstream>

#include "support/exact_names.h"

namespace quayline::test {

std::filesystem::path exact_path(const std::filesystem::path& folder, const std::string& relative) {
  return folder / relative;
}

bool make_exact_folder(const std::filesystem::path& folder, const std::string& relative) {
  std::error_code error;
  // create_directory also returns false when the folder already exists.
  return std::filesystem::create_directory(exact_path(folder, relative), error);
}

bool make_exact_file(const std::filesystem::path& folder, const std::string& relative,
                     const std::string& content) {
  std::ofstream out(exact_path(folder, relative), std::ios::binary | std::ios::trunc);
  out << content;
  // Success is taken from the stream state after the flush, so a file that failed to open also
  // gives false.
  return static_cast<bool>(out.flush());
}

std::optional<std::string> read_exact_file(const std::filesystem::path& folder,
                                           const std::string& relative) {
  // Any failure to open gives no value; the whole file is then read through its buffer.
  std::ifstream in(exact_path(folder, relative), std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void remove_exact_tree(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Errors, including a missing folder, are ignored.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace quayline::test
