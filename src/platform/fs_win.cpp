#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "path_terms.h"
#include "platform/file_time.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "platform/windows_rules.h"

namespace quayline::platform {

namespace {

// Names that the MinGW headers hide for the Windows version we build for.
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadonly = 0x10;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// Reparse tags of symbolic links and junctions carry this bit.
constexpr DWORD kNameSurrogateBit = 0x20000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct FileIdInfo {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

struct FileDispositionInfoEx {
  DWORD Flags;
};

// The pre-Windows-10 FILE_RENAME_INFO has a BOOLEAN where the extended form has its flags.
struct FileRenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset() {
    if (valid())
      CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid())
      FindClose(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag & kNameSurrogateBit) != 0;
}

// The reparse tag of the entry itself, as the directory listing reports it.
DWORD reparse_tag_of(const std::wstring& api) {
  WIN32_FIND_DATAW data;
  FindHandle find(
      FindFirstFileExW(api.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid() || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return 0;
  return data.dwReserved0;
}

// A symbolic link or junction at `api` (not followed).
bool is_link(const std::wstring& api, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag_of(api) & kNameSurrogateBit) != 0;
}

std::wstring listing_pattern(std::wstring_view directory) {
  return join_name(directory, std::wstring_view(L"*"), PathStyle::Windows);
}

struct RawEntry {
  std::wstring name;
  DWORD attributes;
  DWORD tag;
};

// The whole listing of one directory, "." and ".." left out.
Result<std::vector<RawEntry>> list_all(const std::wstring& directory) {
  std::vector<RawEntry> entries;
  const auto pattern = api_path(listing_pattern(directory));
  if (!pattern)
    return pattern.error();
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find.valid()) {
    const DWORD code = GetLastError();
    return os_error(code);
  }
  for (;;) {
    if (std::wcscmp(data.cFileName, L".") != 0 && std::wcscmp(data.cFileName, L"..") != 0)
      entries.push_back({data.cFileName, data.dwFileAttributes, data.dwReserved0});
    if (!FindNextFileW(find.get(), &data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES)
        break;
      return os_error(code);
    }
  }
  return entries;
}

// Opens `api` without access rights: never in conflict with another process's sharing.
Handle open_for_query(const std::wstring& api, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links)
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return Handle(CreateFileW(api.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

Result<Metadata> query_metadata(const Path& path, bool follow_links) {
  const auto converted = api_path(path);
  if (!converted)
    return converted.error();
  const std::wstring& api = *converted;
  Handle handle = open_for_query(api, follow_links);
  DWORD attributes = 0;
  std::uint64_t size = 0;
  if (handle.valid()) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info))
      return last_os_error();
    attributes = info.dwFileAttributes;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  } else {
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION)
      return os_error(code);
    // Some system files cannot be opened at all; the listing still describes them.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(api.c_str(), GetFileExInfoStandard, &data))
      return os_error(code);
    if (follow_links && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return os_error(code);
    attributes = data.dwFileAttributes;
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  Metadata m;
  m.size = size;
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    DWORD tag = 0;
    if (handle.valid() && GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo,
                                                       &tag_info, sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    } else {
      tag = reparse_tag_of(api);
    }
    m.is_symlink = is_name_surrogate(attributes, tag);
  }
  m.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !m.is_symlink;
  return m;
}

bool is_directory_path(const Path& path) {
  auto m = query_metadata(path, true);
  return m && m->is_directory;
}

// Creates one folder: 0, or the code of the failure, a path that api_path refuses included.
DWORD create_one_directory(const Path& path) {
  const auto api = api_path(path);
  if (!api)
    return static_cast<DWORD>(api.error().os_code.value_or(ERROR_INVALID_NAME));
  return CreateDirectoryW(api->c_str(), nullptr) ? 0 : GetLastError();
}

// Whether the folder holds any entry; none when it cannot be listed.
std::optional<bool> folder_has_entries(const std::wstring& directory) {
  auto entries = list_all(directory);
  if (!entries)
    return std::nullopt;
  return !entries->empty();
}

// The rename with POSIX semantics (Windows 10 1709 and later): replaces an existing
// destination, an empty folder included, and answers 145 for a folder that still holds
// entries. Returns the system's code, 0 on success.
DWORD posix_rename(const std::wstring& from_api, const std::wstring& to_api) {
  Handle source(CreateFileW(from_api.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!source.valid())
    return GetLastError();
  // The destination must be a full path for this call.
  std::wstring target = to_api;
  if (target.rfind(L"\\\\?\\", 0) != 0) {
    DWORD needed = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
      return GetLastError();
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(target.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
      return GetLastError();
    full.resize(length);
    target = full;
  }
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FileRenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<FileRenameInfoEx*>(buffer.data());
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (!SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info,
                                  static_cast<DWORD>(buffer.size()))) {
    return GetLastError();
  }
  return 0;
}

// Deletion with POSIX semantics that ignores the read-only attribute (Windows 10 1809 and
// later). Returns the system's code, 0 on success. Never opens a directory.
DWORD posix_delete(const std::wstring& api) {
  Handle file(CreateFileW(api.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid())
    return GetLastError();
  FileDispositionInfoEx info{kDispositionDelete | kDispositionPosixSemantics |
                             kDispositionIgnoreReadonly};
  if (!SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &info, sizeof info))
    return GetLastError();
  return 0;
}

// What lies at both ends of a refused rename, links not followed.
windows_rules::RenameSides rename_sides(const Path& from, const Path& to) {
  using windows_rules::RenameDestination;
  using windows_rules::RenameSource;
  windows_rules::RenameSides sides;
  if (auto source = query_metadata(from, false))
    sides.source = source->is_directory ? RenameSource::Folder : RenameSource::NotAFolder;
  if (auto destination = query_metadata(to, false); destination && destination->is_directory) {
    if (const std::optional<bool> has_entries = folder_has_entries(to.native())) {
      sides.destination =
          *has_entries ? RenameDestination::FolderWithEntries : RenameDestination::EmptyFolder;
    }
  }
  return sides;
}

// Where the system has no POSIX rename (older systems, Wine): the empty destination folder
// makes way for the source folder, and comes back when the rename still fails.
Status replace_empty_folder(const std::wstring& from_api, const std::wstring& to_api,
                            DWORD move_answer) {
  if (!RemoveDirectoryW(to_api.c_str()))
    return os_error(move_answer);
  if (MoveFileExW(from_api.c_str(), to_api.c_str(), 0))
    return success();
  const DWORD second = GetLastError();
  CreateDirectoryW(to_api.c_str(), nullptr);
  return os_error(second);
}

// Removes a directory that should be empty by now, also when it is marked read-only.
Status remove_directory_ignoring_readonly(const std::wstring& directory) {
  const auto converted = api_path(directory);
  if (!converted)
    return converted.error();
  const std::wstring& api = *converted;
  if (RemoveDirectoryW(api.c_str()))
    return success();
  const DWORD first = GetLastError();
  if (is_missing(first))
    return success();
  const DWORD attributes = GetFileAttributesW(api.c_str());
  if (first == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(api.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (RemoveDirectoryW(api.c_str()))
      return success();
    SetFileAttributesW(api.c_str(), attributes);
  }
  return os_error(first);
}

bool is_missing_error(const Status& status) {
  return !status && status.error().os_code &&
         is_missing(static_cast<DWORD>(*status.error().os_code));
}

// Removes one entry found in a listing that is not a folder to go into: a file, or a link as
// the link.
Status remove_leaf_entry(const std::wstring& path, DWORD attributes, DWORD tag) {
  Status result = success();
  if (is_name_surrogate(attributes, tag) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result = remove_empty_dir(Path(path));
  } else {
    result = remove_file(Path(path));
  }
  if (is_missing_error(result))
    return success();
  return result;
}

// Removes everything inside `directory`, never following a link. The folders being emptied are
// kept as listings on a stack, and the path of the current one as one string, so that depth
// costs neither call stack nor a path per level. Every entry is reached by its exact name, in
// the extended form of the folder's full path.
Status remove_dir_entry_tree(const std::wstring& directory) {
  struct Level {
    std::vector<RawEntry> entries;
    std::size_t position = 0;
    std::size_t path_length = 0;  // of the folder's path, the one whose entries these are
  };
  auto full = full_path_name(directory);
  if (!full)
    return std::move(full).error();
  // Already extended, it is the start of each entry's path.
  std::wstring current = windows_rules::extended_form(*full);
  std::vector<Level> levels;
  {
    auto entries = list_all(current);
    if (!entries) {
      if (entries.error().os_code && is_missing(static_cast<DWORD>(*entries.error().os_code)))
        return success();
      return std::move(entries).error();
    }
    levels.push_back({std::move(*entries), 0, current.size()});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.position == level.entries.size()) {
      levels.pop_back();
      if (levels.empty())
        return success();
      // The folder just emptied, then on with the entries of the one above.
      if (Status s = remove_directory_ignoring_readonly(current); !s)
        return s;
      current.resize(levels.back().path_length);
      continue;
    }
    const RawEntry& entry = level.entries[level.position++];
    const std::size_t length = current.size();
    current = windows_rules::listed_entry_path(current, entry.name);
    if (is_name_surrogate(entry.attributes, entry.tag) ||
        (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Status s = remove_leaf_entry(current, entry.attributes, entry.tag);
      current.resize(length);
      if (!s)
        return s;
      continue;
    }
    auto entries = list_all(current);
    if (!entries) {
      // A folder that went away meanwhile is no failure.
      if (entries.error().os_code && is_missing(static_cast<DWORD>(*entries.error().os_code))) {
        current.resize(length);
        continue;
      }
      return std::move(entries).error();
    }
    levels.push_back({std::move(*entries), 0, current.size()});
  }
  return success();
}

}  // namespace

Result<Metadata> metadata(const Path& path) {
  return query_metadata(path, true);
}

Result<Metadata> symlink_metadata(const Path& path) {
  return query_metadata(path, false);
}

Status create_dir_all(const Path& path) {
  if (path.empty())
    return success();
  const DWORD first = create_one_directory(path);
  if (first == 0)
    return success();
  if (!is_missing(first)) {
    if (is_directory_path(path))
      return success();
    return os_error(first);
  }
  // Up to the deepest ancestor that exists (or is made here), then down again, parents first.
  // Each parent is a leading part of the path's text; only those lengths are kept.
  const std::wstring& text = path.native();
  std::vector<std::size_t> missing;
  std::size_t current = text.size();
  DWORD failure = first;
  for (;;) {
    const std::size_t parent =
        parent_length(std::wstring_view(text).substr(0, current), native_path_style);
    if (parent == 0 || parent >= current)
      return os_error(failure);
    current = parent;
    const std::wstring level = text.substr(0, current);
    const DWORD code = create_one_directory(Path(level));
    if (code == 0)
      break;
    if (is_missing(code)) {
      missing.push_back(current);
      failure = code;
      continue;
    }
    if (is_directory_path(Path(level)))
      break;
    return os_error(code);
  }
  for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
    const std::wstring level = text.substr(0, *length);
    const DWORD code = create_one_directory(Path(level));
    if (code == 0)
      continue;
    if (is_directory_path(Path(level)))
      continue;
    return os_error(code);
  }
  const DWORD second = create_one_directory(path);
  if (second == 0 || is_directory_path(path))
    return success();
  return os_error(second);
}

struct DirReader::Impl {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};
  bool has_pending = false;
  bool done = false;
  ~Impl() {
    if (find != INVALID_HANDLE_VALUE)
      FindClose(find);
  }
};

DirReader::DirReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirReader::DirReader(DirReader&&) noexcept = default;
DirReader& DirReader::operator=(DirReader&&) noexcept = default;
DirReader::~DirReader() = default;

Result<DirReader> DirReader::open(const Path& directory) {
  const auto pattern = api_path(listing_pattern(directory.native()));
  if (!pattern)
    return pattern.error();
  auto impl = std::make_unique<Impl>();
  impl->find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &impl->pending,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (impl->find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The root of an empty drive lists nothing at all, not even "." and "..".
    if (code == ERROR_FILE_NOT_FOUND && is_directory_path(directory)) {
      impl->done = true;
      return DirReader(std::move(impl));
    }
    return os_error(code);
  }
  impl->has_pending = true;
  return DirReader(std::move(impl));
}

Result<std::optional<DirEntry>> DirReader::next() {
  if (!impl_)
    return std::optional<DirEntry>();
  for (;;) {
    if (impl_->done)
      return std::optional<DirEntry>();
    if (!impl_->has_pending) {
      if (!FindNextFileW(impl_->find, &impl_->pending)) {
        const DWORD code = GetLastError();
        impl_->done = true;
        if (code == ERROR_NO_MORE_FILES)
          return std::optional<DirEntry>();
        return os_error(code);
      }
    }
    impl_->has_pending = false;
    const WIN32_FIND_DATAW& data = impl_->pending;
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
      continue;
    DirEntry entry;
    entry.name = data.cFileName;
    entry.is_symlink = is_name_surrogate(data.dwFileAttributes, data.dwReserved0);
    entry.is_directory =
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !entry.is_symlink;
    return std::optional<DirEntry>(std::move(entry));
  }
}

Status copy_file(const Path& from, const Path& to) {
  const auto from_api = api_path(from);
  if (!from_api)
    return from_api.error();
  const auto to_api = api_path(to);
  if (!to_api)
    return to_api.error();
  if (!CopyFileExW(from_api->c_str(), to_api->c_str(), nullptr, nullptr, nullptr, 0))
    return last_os_error();
  return success();
}

Status rename_path(const Path& from, const Path& to) {
  using windows_rules::RenameStep;
  const auto from_converted = api_path(from);
  if (!from_converted)
    return from_converted.error();
  const auto to_converted = api_path(to);
  if (!to_converted)
    return to_converted.error();
  const std::wstring& from_api = *from_converted;
  const std::wstring& to_api = *to_converted;
  if (MoveFileExW(from_api.c_str(), to_api.c_str(), MOVEFILE_REPLACE_EXISTING))
    return success();
  const DWORD move_answer = GetLastError();
  std::optional<std::uint32_t> posix_answer;
  std::optional<windows_rules::RenameSides> sides;
  for (;;) {
    const RenameStep step = windows_rules::next_rename_step(move_answer, posix_answer, sides);
    switch (step.action) {
      case RenameStep::Action::TryPosixRename:
        posix_answer = posix_rename(from_api, to_api);
        break;
      case RenameStep::Action::LookAtBothSides:
        sides = rename_sides(from, to);
        break;
      case RenameStep::Action::Succeed:
        return success();
      case RenameStep::Action::Fail:
        return os_error(step.code);
      case RenameStep::Action::ReplaceEmptyFolder:
        return replace_empty_folder(from_api, to_api, move_answer);
    }
  }
}

Status remove_file(const Path& path) {
  const auto converted = api_path(path);
  if (!converted)
    return converted.error();
  const std::wstring& api = *converted;
  if (DeleteFileW(api.c_str()))
    return success();
  const DWORD first = GetLastError();
  if (first != ERROR_ACCESS_DENIED)
    return os_error(first);
  const DWORD attributes = GetFileAttributesW(api.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link to a folder is removed as the link; a real folder is no file to remove.
    if (is_link(api, attributes) && RemoveDirectoryW(api.c_str()))
      return success();
    return os_error(first);
  }
  // A read-only file, among others. Where the system has no deletion that ignores the
  // read-only mark, the file stays and the first answer stands.
  if (posix_delete(api) == 0)
    return success();
  return os_error(first);
}

Status remove_empty_dir(const Path& path) {
  const auto api = api_path(path);
  if (!api)
    return api.error();
  if (!RemoveDirectoryW(api->c_str()))
    return last_os_error();
  return success();
}

Status remove_dir_all(const Path& path) {
  // The lookups below fail for "link\", which would read as "no link" and lead into the folder
  // behind it: the link itself is what goes.
  const Path own = without_trailing_separators(path);
  const auto converted = api_path(own);
  if (!converted)
    return converted.error();
  const std::wstring& api = *converted;
  const DWORD attributes = GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return last_os_error();
  if (is_link(api, attributes)) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!RemoveDirectoryW(api.c_str()))
        return last_os_error();
      return success();
    }
    return remove_file(own);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return os_error(ERROR_DIRECTORY);
  if (Status s = remove_dir_entry_tree(own.native()); !s)
    return s;
  return remove_directory_ignoring_readonly(own.native());
}

Result<FileId> file_identity(const Path& path) {
  const auto api = api_path(path);
  if (!api)
    return api.error();
  Handle handle = open_for_query(*api, true);
  if (!handle.valid())
    return last_os_error();
  // The 128-bit id (Windows 8 and later): the 64-bit index is not unique on ReFS.
  FileIdInfo id_info{};
  if (GetFileInformationByHandleEx(handle.get(), kFileIdInfo, &id_info, sizeof id_info)) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), id_info.FileId, bytes.size());
    if (auto id = windows_rules::identity_from_id_info(id_info.VolumeSerialNumber, bytes))
      return *id;
  } else if (const DWORD code = GetLastError(); !windows_rules::is_unsupported_answer(code)) {
    return os_error(code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info))
    return last_os_error();
  return windows_rules::identity_from_handle_info(info.dwVolumeSerialNumber, info.nFileIndexHigh,
                                                  info.nFileIndexLow);
}

struct File::Impl {
  Handle handle;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

Result<File> File::open_read(const Path& path) {
  const auto api = api_path(path);
  if (!api)
    return api.error();
  Handle handle(CreateFileW(api->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid())
    return last_os_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(ERROR_ACCESS_DENIED);
  }
  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  return File(std::move(impl));
}

Result<File> File::create_write(const Path& path) {
  const auto api = api_path(path);
  if (!api)
    return api.error();
  Handle handle(CreateFileW(api->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid())
    return last_os_error();
  auto impl = std::make_unique<Impl>();
  impl->handle = std::move(handle);
  return File(std::move(impl));
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(impl_->handle.get(), buffer.data(), wanted, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)
      return std::size_t{0};
    return os_error(code);
  }
  return static_cast<std::size_t>(got);
}

Status File::write_all(std::span<const std::byte> data) {
  const std::byte* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(impl_->handle.get(), p, chunk, &written, nullptr))
      return last_os_error();
    p += written;
    left -= written;
  }
  return success();
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(impl_->handle.get(), &size))
    return last_os_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// A value that SetFileTime would not take as a time is left out, like a time the file system
// refuses.
Status File::set_times(const FileTimes& times) {
  const auto settable = [](const std::optional<std::uint64_t>& value) {
    return value && settable_filetime(*value);
  };
  const bool creation_set = settable(times.creation);
  const bool access_set = settable(times.access);
  const bool write_set = settable(times.write);
  if (!creation_set && !access_set && !write_set)
    return success();
  const auto to_filetime = [](std::uint64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
  };
  FILETIME creation{}, access{}, write{};
  if (creation_set)
    creation = to_filetime(*times.creation);
  if (access_set)
    access = to_filetime(*times.access);
  if (write_set)
    write = to_filetime(*times.write);
  if (!SetFileTime(impl_->handle.get(), creation_set ? &creation : nullptr,
                   access_set ? &access : nullptr, write_set ? &write : nullptr)) {
    return last_os_error();
  }
  return success();
}

Status File::set_posix_permissions(std::uint32_t) {
  return success();
}

}  // namespace quayline::platform
