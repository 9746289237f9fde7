/*
 * Builds and checks folder chains one level at a time through directory descriptors, so no call
 * ever takes a path longer than one name. descend does the walk for both making and checking: it
 * opens each level relative to the one above, then closes that one. make_folder_chain then writes
 * a four-byte file in the deepest folder, and folder_chain_complete looks for it by type and size.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/folder_chain.h"

namespace quayline::test {

namespace {

int open_folder(int at, const char* name) {
  // With O_NOFOLLOW, a symbolic link in place of a level makes the open fail instead of being
  // followed.
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Goes `levels` folders down from `root`, making each first when `make` is set. Returns the
// deepest folder's descriptor, or -1.
int descend(const std::filesystem::path& root, const std::string& name, std::size_t levels,
            bool make) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The loop also stops when an open fails, and then returns -1. With zero levels, root's own
  // descriptor comes back.
  for (std::size_t i = 0; fd >= 0 && i < levels; ++i) {
    // mkdirat fails on a folder that already exists, so making the same chain twice in one place
    // returns false.
    if (make && ::mkdirat(fd, name.c_str(), 0777) != 0) {
      ::close(fd);
      return -1;
    }
    const int next = open_folder(fd, name.c_str());
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

bool make_folder_chain(const std::filesystem::path& root, const std::string& name,
                       std::size_t levels) {
  std::error_code error;
  // The error is ignored: when root cannot be made, the open in descend fails and false results.
  std::filesystem::create_directories(root, error);
  const int deepest = descend(root, name, levels, true);
  if (deepest < 0)
    return false;
  const int leaf = ::openat(deepest, "leaf", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ::close(deepest);
  if (leaf < 0)
    return false;
  const bool written = ::write(leaf, "leaf", 4) == 4;
  // The result of close counts as well, so an error reported only at close gives false.
  return ::close(leaf) == 0 && written;
}

std::size_t deep_tree_levels() {
  return 3000;
}

std::vector<std::size_t> nested_archive_levels() {
  return {8000, 16000};
}

bool folder_chain_complete(const std::filesystem::path& root, const std::string& name,
                           std::size_t levels) {
  const int deepest = descend(root, name, levels, false);
  if (deepest < 0)
    return false;
  struct stat st;
  // A size of exactly 4 matches the "leaf" text that make_folder_chain writes. A link named leaf
  // is not followed and fails S_ISREG.
  const bool has_leaf = ::fstatat(deepest, "leaf", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode) && st.st_size == 4;
  ::close(deepest);
  return has_leaf;
}

}  // namespace quayline::test
