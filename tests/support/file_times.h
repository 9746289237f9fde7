// File times as the system keeps them, for tests of code that sets them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quayline::test {

// Access and write time of a file in Windows FILETIME units (100 ns intervals since
// 1601-01-01 UTC), read without opening the file's content.
struct StoredTimes {
  std::uint64_t access = 0;
  std::uint64_t write = 0;
};
StoredTimes stored_times(const std::filesystem::path& path);

}  // namespace quayline::test
