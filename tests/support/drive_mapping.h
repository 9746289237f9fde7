// A drive letter that leads to a folder, for drive-relative paths ("Q:") in tests.
#pragma once

#include <filesystem>
#include <string>

namespace quayline::test {

// Whether this platform has drive letters.
bool platform_has_drive_letters();

// Maps a free drive letter to `folder` (a full path) until destruction. Under Wine the drive is
// a link in the prefix's "dosdevices" folder, which every Wine process of the prefix sees; on
// Windows a DOS device of the session.
class MappedDrive {
 public:
  explicit MappedDrive(const std::filesystem::path& folder);
  ~MappedDrive();
  MappedDrive(const MappedDrive&) = delete;
  MappedDrive& operator=(const MappedDrive&) = delete;
  // The drive, "Q:"; empty when none could be mapped.
  const std::string& drive() const { return drive_; }

 private:
  std::string drive_;
  std::string wine_link_;  // the link under Wine, removed again on destruction
};

}  // namespace quayline::test
