/*
 * Reads a file's access and write times with stat, converts them to FILETIME units, and throws
 * when stat fails.
 */
#include <sys/stat.h>

#include <stdexcept>

#include "support/file_times.h"

namespace quayline::test {

namespace {

// The count of 100 ns intervals between the FILETIME epoch and the Unix epoch.
constexpr std::uint64_t kUnixEpochInFiletime = 116444736000000000ull;

std::uint64_t to_filetime(const struct timespec& t) {
  // Example: tv_sec 1 and tv_nsec 250 give the offset plus 10,000,000 plus 2; parts below 100 ns
  // are dropped.
  return kUnixEpochInFiletime + static_cast<std::uint64_t>(t.tv_sec) * 10000000ull +
         static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

}  // namespace

StoredTimes stored_times(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw std::runtime_error("stat failed: " + path.string());
  return {to_filetime(info.st_atim), to_filetime(info.st_mtim)};
}

}  // namespace quayline::test
