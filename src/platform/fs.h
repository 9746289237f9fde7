// The file system as the updater needs it. Every failure is an OS error value (os_error.h)
// with the system's code, kind and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "error.h"
#include "platform/path.h"

namespace quayline::platform {

struct Metadata {
  bool is_directory = false;
  bool is_symlink = false;  // only ever set by symlink_metadata
  std::uint64_t size = 0;
};

// Follows links. Callers that ask whether a path exists take any failure as "missing".
Result<Metadata> metadata(const Path& path);
// Does not follow a link at `path`.
Result<Metadata> symlink_metadata(const Path& path);

// Creates the directory and every missing parent, parents first; succeeds when it exists
// already. Depth costs no call stack.
Status create_dir_all(const Path& path);

struct DirEntry {
  Path::string_type name;
  // A directory that is not a link: on Windows the directory attribute without a
  // name-surrogate reparse point (symbolic links, junctions); on POSIX not a symbolic link.
  bool is_directory = false;
  // A symbolic link or junction (a name-surrogate reparse point on Windows).
  bool is_symlink = false;
};

// One open directory listing, in the system's order, without "." and "..".
class DirReader {
 public:
  static Result<DirReader> open(const Path& directory);
  // The next entry, none at the end of the listing, or the error of a failed read.
  Result<std::optional<DirEntry>> next();

  DirReader(DirReader&&) noexcept;
  DirReader& operator=(DirReader&&) noexcept;
  ~DirReader();

  struct Impl;

 private:
  explicit DirReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Copies one file, replacing the destination; reads through a link at the source.
Status copy_file(const Path& from, const Path& to);
// Renames, replacing an existing file; fails with DirectoryNotEmpty when the destination is a
// folder that still holds entries.
Status rename_path(const Path& from, const Path& to);
// Removes a file, or a link itself; also removes a read-only file.
Status remove_file(const Path& path);
// Removes an empty directory; DirectoryNotEmpty when it still holds entries.
Status remove_empty_dir(const Path& path);
// Removes a whole tree without following links; read-only files go too; entries that vanish
// meanwhile are no failure. A path that is a link, also when spelled with trailing separators,
// is removed as the link. Depth costs no call stack, and on POSIX no descriptor per level.
Status remove_dir_all(const Path& path);

// The identity of the file a path leads to (links followed): volume serial and file index on
// Windows, device and inode on POSIX.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index_high = 0;
  std::uint64_t index_low = 0;
  bool operator==(const FileId&) const = default;
};
Result<FileId> file_identity(const Path& path);

// Times in Windows FILETIME units: 100 ns intervals since 1601-01-01 UTC.
struct FileTimes {
  std::optional<std::uint64_t> creation;
  std::optional<std::uint64_t> access;
  std::optional<std::uint64_t> write;
};

// An open file, closed when the object goes.
class File {
 public:
  // For reading, shared for reading, writing and deletion with other processes.
  static Result<File> open_read(const Path& path);
  // For writing: created when missing, truncated when present.
  static Result<File> create_write(const Path& path);

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::byte> buffer);
  Status write_all(std::span<const std::byte> data);
  Result<std::uint64_t> size();
  // Sets the times that are given; a platform that cannot set one ignores it.
  Status set_times(const FileTimes& times);
  // Gives the file the owner/group/other permission bits of a POSIX mode (set-id and sticky
  // bits are never set). Windows files have no such bits: there it does nothing.
  Status set_posix_permissions(std::uint32_t mode);

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  struct Impl;

 private:
  explicit File(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quayline::platform
