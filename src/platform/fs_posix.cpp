#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "path_terms.h"
#include "platform/file_time.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace quayline::platform {

namespace {

Metadata from_stat(const struct stat& st) {
  Metadata m;
  m.is_symlink = S_ISLNK(st.st_mode);
  m.is_directory = S_ISDIR(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  return m;
}

// Closes a descriptor on every way out of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Status write_fully(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return last_os_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return success();
}

Status copy_with_read_write(int in, int out) {
  std::vector<std::byte> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return last_os_error();
    }
    if (got == 0)
      return success();
    if (Status s = write_fully(out, buffer.data(), static_cast<std::size_t>(got)); !s)
      return s;
  }
}

bool copy_not_supported(int code) {
  return code == ENOSYS || code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == EPERM ||
         code == EBADF || code == ETXTBSY;
}

// Copies the whole content of `in` into `out` from their current offsets (both at 0): in-kernel
// where the file systems allow it, else through a buffer.
Status copy_contents(int in, int out) {
  constexpr std::size_t chunk = 1 << 30;
  bool first = true;
  for (;;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (copied > 0) {
      first = false;
      continue;
    }
    if (copied == 0)
      return success();
    if (errno == EINTR)
      continue;
    if (!first || !copy_not_supported(errno))
      return last_os_error();
    break;
  }
  for (;;) {
    const ssize_t sent = ::sendfile(out, in, nullptr, chunk);
    if (sent > 0) {
      first = false;
      continue;
    }
    if (sent == 0)
      return success();
    if (errno == EINTR)
      continue;
    if (!first || !copy_not_supported(errno))
      return last_os_error();
    break;
  }
  return copy_with_read_write(in, out);
}

struct NameAndType {
  std::string name;
  unsigned char type;
};

// Reads a whole listing of the directory open at `fd` (which this takes over).
Result<std::vector<NameAndType>> read_all_names(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    Error e = last_os_error();
    ::close(fd);
    return e;
  }
  std::vector<NameAndType> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        Error e = last_os_error();
        ::closedir(dir);
        return e;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    names.push_back({entry->d_name, entry->d_type});
  }
  ::closedir(dir);
  return names;
}

// A failure where a folder is the subject of a rename or removal: POSIX lets the system answer
// EEXIST for a folder that still holds entries.
Error folder_error(int code) {
  Error error = os_error(code);
  if (code == EEXIST)
    error.kind = ErrorKind::DirectoryNotEmpty;
  return error;
}

Error last_folder_error() {
  return folder_error(errno);
}

struct DirectoryId {
  dev_t device = 0;
  ino_t inode = 0;
};

Result<DirectoryId> directory_id(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return last_os_error();
  return DirectoryId{st.st_dev, st.st_ino};
}

// Removes everything inside the directory open at `top_fd`, never following a link. The walk
// keeps one descriptor, that of the directory it is in, whatever the depth: it goes down with
// openat and back up with "..", checking that ".." is the directory it came from.
Status remove_contents(int top_fd) {
  struct Level {
    std::vector<NameAndType> names;
    std::size_t position = 0;
    DirectoryId id;
    std::string name;  // the directory's name in the level above
  };
  // The identity and whole listing of the directory open at `fd`, which stays open.
  const auto read_level = [](int fd, std::string name) -> Result<Level> {
    auto id = directory_id(fd);
    if (!id)
      return std::move(id).error();
    const int listing_fd = ::dup(fd);
    if (listing_fd < 0)
      return last_os_error();
    auto names = read_all_names(listing_fd);
    if (!names)
      return std::move(names).error();
    return Level{std::move(*names), 0, *id, std::move(name)};
  };
  Fd current(::dup(top_fd));
  if (!current.valid())
    return last_os_error();
  std::vector<Level> levels;
  {
    auto top = read_level(current.get(), {});
    if (!top)
      return std::move(top).error();
    levels.push_back(std::move(*top));
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.position == level.names.size()) {
      if (levels.size() == 1)
        return success();
      // Back up to the directory above and remove the one just emptied.
      Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parent.valid())
        return last_os_error();
      const DirectoryId expected = levels[levels.size() - 2].id;
      auto id = directory_id(parent.get());
      if (!id)
        return std::move(id).error();
      if (id->device != expected.device || id->inode != expected.inode)
        return make_error("A folder was moved out of the tree while the tree was being removed");
      const std::string name = std::move(level.name);
      levels.pop_back();
      current = std::move(parent);
      if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return last_folder_error();
      continue;
    }
    const NameAndType& entry = level.names[level.position++];
    const char* name = entry.name.c_str();
    bool is_directory = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
          continue;
        return last_os_error();
      }
      is_directory = S_ISDIR(st.st_mode);
    }
    if (is_directory) {
      Fd sub(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) {
        auto below = read_level(sub.get(), entry.name);
        if (!below)
          return std::move(below).error();
        levels.push_back(std::move(*below));
        current = std::move(sub);
        continue;
      }
      if (errno == ENOENT)
        continue;
      // Replaced by something else meanwhile: removed below as a file or link.
      if (errno != ENOTDIR && errno != ELOOP)
        return last_os_error();
    }
    if (::unlinkat(current.get(), name, 0) != 0 && errno != ENOENT)
      return last_os_error();
  }
  return success();
}

}  // namespace

Result<Metadata> metadata(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return last_os_error();
  return from_stat(st);
}

Result<Metadata> symlink_metadata(const Path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return last_os_error();
  return from_stat(st);
}

Status create_dir_all(const Path& path) {
  if (path.empty())
    return success();
  if (::mkdir(path.c_str(), 0777) == 0)
    return success();
  const int first = errno;
  if (first != ENOENT) {
    if (auto m = metadata(path); m && m->is_directory)
      return success();
    return os_error(first);
  }
  // Up to the deepest ancestor that exists (or is made here), then down again, parents first.
  // Each parent is a leading part of the path's text; only those lengths are kept.
  const std::string& text = path.native();
  std::vector<std::size_t> missing;
  std::size_t current = text.size();
  int failure = first;
  for (;;) {
    const std::size_t parent =
        parent_length(std::string_view(text).substr(0, current), native_path_style);
    if (parent == 0 || parent >= current)
      return os_error(failure);
    current = parent;
    const std::string level = text.substr(0, current);
    if (::mkdir(level.c_str(), 0777) == 0)
      break;
    const int code = errno;
    if (code == ENOENT) {
      missing.push_back(current);
      failure = code;
      continue;
    }
    if (auto m = metadata(Path(level)); m && m->is_directory)
      break;
    return os_error(code);
  }
  for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
    const std::string level = text.substr(0, *length);
    if (::mkdir(level.c_str(), 0777) == 0)
      continue;
    const int code = errno;
    if (auto m = metadata(Path(level)); m && m->is_directory)
      continue;
    return os_error(code);
  }
  if (::mkdir(path.c_str(), 0777) == 0)
    return success();
  const int second = errno;
  if (auto m = metadata(path); m && m->is_directory)
    return success();
  return os_error(second);
}

struct DirReader::Impl {
  DIR* dir = nullptr;
  ~Impl() {
    if (dir != nullptr)
      ::closedir(dir);
  }
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

Result<DirReader> DirReader::open(const Path& directory) {
  auto impl = std::make_unique<Impl>();
  impl->dir = ::opendir(directory.c_str());
  if (impl->dir == nullptr)
    return last_os_error();
  return DirReader(std::move(impl));
}

Result<std::optional<DirEntry>> DirReader::next() {
  if (!impl_ || impl_->dir == nullptr)
    return std::optional<DirEntry>();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(impl_->dir);
    if (entry == nullptr) {
      if (errno != 0)
        return last_os_error();
      return std::optional<DirEntry>();
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
      continue;
    DirEntry result;
    result.name = entry->d_name;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      // An entry that vanished meanwhile counts as a file; whatever handles it next fails.
      if (::fstatat(::dirfd(impl_->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        result.is_directory = S_ISDIR(st.st_mode);
        result.is_symlink = S_ISLNK(st.st_mode);
      }
    } else {
      result.is_directory = entry->d_type == DT_DIR;
      result.is_symlink = entry->d_type == DT_LNK;
    }
    return std::optional<DirEntry>(std::move(result));
  }
}

Status copy_file(const Path& from, const Path& to) {
  Fd in(open_retry(from.c_str(), O_RDONLY));
  if (!in.valid())
    return last_os_error();
  struct stat source;
  if (::fstat(in.get(), &source) != 0)
    return last_os_error();
  if (S_ISDIR(source.st_mode))
    return os_error(EISDIR);
  // Opening the destination truncates it: a copy onto itself would lose the content.
  struct stat existing;
  if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
      existing.st_ino == source.st_ino) {
    return os_error(EINVAL);
  }
  const mode_t mode = source.st_mode & 0777;
  Fd out(open_retry(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (!out.valid())
    return last_os_error();
  // An existing destination keeps its old mode through open(); the copy takes the source's.
  (void)::fchmod(out.get(), mode);
  if (Status s = copy_contents(in.get(), out.get()); !s)
    return s;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  (void)::futimens(out.get(), times);
  if (::close(out.release()) != 0)
    return last_os_error();
  return success();
}

Status rename_path(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_folder_error();
  return success();
}

Status remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0)
    return last_os_error();
  return success();
}

Status remove_empty_dir(const Path& path) {
  if (::rmdir(path.c_str()) != 0)
    return last_folder_error();
  return success();
}

Status remove_dir_all(const Path& path) {
  // "link/" would lead into the folder behind a link: the link itself is what goes.
  const Path own = without_trailing_separators(path);
  struct stat st;
  if (::lstat(own.c_str(), &st) != 0)
    return last_os_error();
  if (S_ISLNK(st.st_mode))
    return remove_file(own);
  if (!S_ISDIR(st.st_mode))
    return os_error(ENOTDIR);
  {
    Fd dir(open_retry(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!dir.valid())
      return last_os_error();
    if (Status s = remove_contents(dir.get()); !s)
      return s;
  }
  if (::rmdir(own.c_str()) != 0 && errno != ENOENT)
    return last_folder_error();
  return success();
}

Result<FileId> file_identity(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return last_os_error();
  FileId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index_low = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

struct File::Impl {
  Fd fd;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

Result<File> File::open_read(const Path& path) {
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (!fd.valid())
    return last_os_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return last_os_error();
  // A folder opens for reading on POSIX; refuse it here as the Windows layer does.
  if (S_ISDIR(st.st_mode))
    return os_error(EISDIR);
  auto impl = std::make_unique<Impl>();
  impl->fd = std::move(fd);
  return File(std::move(impl));
}

Result<File> File::create_write(const Path& path) {
  Fd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (!fd.valid())
    return last_os_error();
  auto impl = std::make_unique<Impl>();
  impl->fd = std::move(fd);
  return File(std::move(impl));
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::read(impl_->fd.get(), buffer.data(), buffer.size());
    if (got >= 0)
      return static_cast<std::size_t>(got);
    if (errno != EINTR)
      return last_os_error();
  }
}

Status File::write_all(std::span<const std::byte> data) {
  return write_fully(impl_->fd.get(), data.data(), data.size());
}

Result<std::uint64_t> File::size() {
  struct stat st;
  if (::fstat(impl_->fd.get(), &st) != 0)
    return last_os_error();
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// FILETIME units (100 ns since 1601-01-01 UTC) to a UNIX time; none when `time_t` cannot
// hold it.
std::optional<struct timespec> to_timespec(std::uint64_t filetime) {
  const std::optional<UnixTime> time = filetime_to_unix(filetime);
  if (!time || !std::in_range<time_t>(time->seconds))
    return std::nullopt;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(time->seconds);
  ts.tv_nsec = static_cast<long>(time->nanoseconds);
  return ts;
}

}  // namespace

// A time that cannot be represented is left as it is, like one the file system refuses.
Status File::set_times(const FileTimes& times) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = ts[0];
  bool any = false;
  if (times.access) {
    if (const std::optional<struct timespec> access = to_timespec(*times.access)) {
      ts[0] = *access;
      any = true;
    }
  }
  if (times.write) {
    if (const std::optional<struct timespec> write = to_timespec(*times.write)) {
      ts[1] = *write;
      any = true;
    }
  }
  if (!any)
    return success();
  if (::futimens(impl_->fd.get(), ts) != 0)
    return last_os_error();
  return success();
}

Status File::set_posix_permissions(std::uint32_t mode) {
  if (::fchmod(impl_->fd.get(), static_cast<mode_t>(mode & 0777)) != 0)
    return last_os_error();
  return success();
}

}  // namespace quayline::platform
