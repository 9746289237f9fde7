// libFuzzer target for the 7z reader (built by the fuzz presets, run by scripts/fuzz; Linux
// only). Each input is written to a file and extracted into a fresh folder inside a sandbox; the
// reader may refuse any input, but nothing may appear in the sandbox outside that folder, and
// nothing but plain files and folders inside it.
//
// QUAYLINE_FUZZ_MODE selects what the reader sees:
//   raw  the bytes as they come (the default);
//   crc  the bytes with the start header's checksum and the next header's checksum made right,
//        so that changes reach the header parser and the decoders instead of stopping at the
//        first checksum. Mutated inputs are repaired before libFuzzer keeps them, so the
//        corpus and any crash file of this mode hold archives with correct checksums.
// QUAYLINE_FUZZ_DIR: where the sandbox is made (default /dev/shm when present, else $TMPDIR or
// /tmp); each process uses quayline-fuzz-PID inside it and removes it on a normal exit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_7z.h"

#include "7zCrc.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// A decoded file larger than this fails to write (the reader sees an error, as on a full disk):
// a small input may unpack to hundreds of megabytes, which would only slow the run down.
constexpr rlim_t kMaxOutputFileSize = rlim_t{64} << 20;

constexpr std::size_t kStartHeaderSize = 32;

bool g_repair_checksums = false;
std::string g_base;     // quayline-fuzz-PID
std::string g_input;    // the archive file
std::string g_sandbox;  // holds one folder per input
unsigned long long g_count = 0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quayline fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void fail_os(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

std::uint64_t read_le64(const uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | p[i];
  return value;
}

void write_le32(uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Start header: signature (6), version (2), its own CRC over the next 20 bytes (4), next
// header offset from the end of the start header (8), next header size (8), next header CRC (4).
void repair_checksums(uint8_t* data, std::size_t size) {
  if (size < kStartHeaderSize)
    return;
  const std::uint64_t offset = read_le64(data + 12);
  const std::uint64_t length = read_le64(data + 20);
  const std::uint64_t room = size - kStartHeaderSize;
  if (offset <= room && length <= room - offset)
    write_le32(data + 28, CrcCalc(data + kStartHeaderSize + offset, length));
  write_le32(data + 8, CrcCalc(data + 12, 20));
}

// ---- Trees ----
//
// The reader may make folders thousands of levels deep, and paths longer than PATH_MAX: the
// walk goes through descriptors (one open at a time, climbing back by ".."), without recursion.

struct Level {
  std::string name;                  // of this folder inside its parent
  std::vector<std::string> folders;  // subfolders not visited yet
};

int open_folder_at(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls check(stat) for every entry below `root`, parents first; a problem it returns ends the
// process. When `remove` is set, removes each entry (a folder once its content is gone), and
// finally `root` itself.
template <typename Check>
void walk_tree(const std::string& root, bool remove, Check check) {
  int fd = open_folder_at(AT_FDCWD, root.c_str());
  if (fd < 0)
    fail_os("cannot open " + root);
  std::string path = root;  // of the folder `fd` is open on
  std::vector<Level> levels;
  auto enter = [&](std::string name) {
    Level level{std::move(name), {}};
    const int listing = ::dup(fd);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr)
      fail_os("cannot list " + path);
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name(entry->d_name);
      if (name == "." || name == "..")
        continue;
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail_os("cannot stat " + path + "/" + name);
      if (const char* problem = check(st))
        fail(std::string(problem) + ": " + path + "/" + name);
      (S_ISDIR(st.st_mode) ? level.folders : files).push_back(name);
    }
    ::closedir(dir);
    if (remove) {
      for (const std::string& name : files) {
        if (::unlinkat(fd, name.c_str(), 0) != 0)
          fail_os("cannot remove " + path + "/" + name);
      }
    }
    levels.push_back(std::move(level));
  };
  enter(root);
  while (true) {
    Level& top = levels.back();
    if (!top.folders.empty()) {
      const std::string name = std::move(top.folders.back());
      top.folders.pop_back();
      const int child = open_folder_at(fd, name.c_str());
      if (child < 0)
        fail_os("cannot open " + path + "/" + name);
      ::close(fd);
      fd = child;
      path += "/" + name;
      enter(name);
      continue;
    }
    const std::string name = std::move(top.name);
    levels.pop_back();
    if (levels.empty())
      break;
    const int parent = open_folder_at(fd, "..");
    if (parent < 0)
      fail_os("cannot open the parent of " + path);
    ::close(fd);
    fd = parent;
    path.resize(path.size() - name.size() - 1);
    if (remove && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
      fail_os("cannot remove " + path + "/" + name);
  }
  ::close(fd);
  if (remove && ::rmdir(root.c_str()) != 0)
    fail_os("cannot remove " + root);
}

void remove_tree(const std::string& root) {
  walk_tree(root, true, [](const struct stat&) -> const char* { return nullptr; });
}

// The names a folder holds.
std::vector<std::string> list_folder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr)
    fail_os("cannot list " + path);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name(entry->d_name);
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void expect_only(const std::string& folder, const std::vector<std::string>& allowed) {
  for (const std::string& name : list_folder(folder)) {
    bool ok = false;
    for (const std::string& allowed_name : allowed)
      ok = ok || name == allowed_name;
    if (!ok)
      fail("the extraction wrote outside its destination: " + folder + "/" + name);
  }
}

// ---- Set-up ----

std::string sandbox_parent() {
  if (const char* dir = std::getenv("QUAYLINE_FUZZ_DIR"); dir != nullptr && *dir != '\0')
    return dir;
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0')
    return dir;
  return "/tmp";
}

void remove_base() {
  struct stat st;
  if (!g_base.empty() && ::lstat(g_base.c_str(), &st) == 0)
    remove_tree(g_base);
}

void write_input(const uint8_t* data, std::size_t size) {
  const int fd = ::open(g_input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    fail_os("cannot create " + g_input);
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0)
      fail_os("cannot write " + g_input);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* mode = std::getenv("QUAYLINE_FUZZ_MODE");
  if (mode == nullptr || *mode == '\0' || std::strcmp(mode, "raw") == 0) {
    g_repair_checksums = false;
  } else if (std::strcmp(mode, "crc") == 0) {
    g_repair_checksums = true;
  } else {
    std::fprintf(stderr, "quayline fuzz: QUAYLINE_FUZZ_MODE must be raw or crc, not %s\n", mode);
    std::exit(2);
  }
  CrcGenerateTable();

  const struct rlimit limit = {kMaxOutputFileSize, kMaxOutputFileSize};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
    fail_os("cannot limit the file size");
  // A write past the limit then fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);

  g_base = sandbox_parent() + "/quayline-fuzz-" + std::to_string(::getpid());
  remove_base();
  if (::mkdir(g_base.c_str(), 0700) != 0)
    fail_os("cannot create " + g_base);
  g_input = g_base + "/input.7z";
  g_sandbox = g_base + "/sandbox";
  if (::mkdir(g_sandbox.c_str(), 0700) != 0)
    fail_os("cannot create " + g_sandbox);
  std::atexit(remove_base);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (g_repair_checksums)
    repair_checksums(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_repair_checksums && size >= kStartHeaderSize) {
    std::vector<uint8_t> repaired(data, data + size);
    repair_checksums(repaired.data(), repaired.size());
    write_input(repaired.data(), repaired.size());
  } else {
    write_input(data, size);
  }

  const std::string unit_name = std::to_string(g_count++);
  const std::string unit = g_sandbox + "/" + unit_name;
  if (::mkdir(unit.c_str(), 0700) != 0)
    fail_os("cannot create " + unit);
  const std::string destination = unit + "/dest";

  // Any answer is fine: only what the extraction leaves behind is checked.
  (void)quayline::extract_7z(g_input, destination);

  expect_only(g_base, {"input.7z", "sandbox"});
  expect_only(g_sandbox, {unit_name});
  expect_only(unit, {"dest"});
  struct stat st;
  if (::lstat(destination.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      fail("the destination is not a folder: " + destination);
    walk_tree(destination, false, [](const struct stat& entry) -> const char* {
      if (!S_ISDIR(entry.st_mode) && !S_ISREG(entry.st_mode))
        return "the extraction made something other than a file or folder";
      if (S_ISREG(entry.st_mode) && entry.st_nlink != 1)
        return "the extraction made a second link to a file";
      return nullptr;
    });
  }
  remove_tree(unit);
  return 0;
}
