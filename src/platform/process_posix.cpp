#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/os_error.h"

extern char** environ;

namespace quayline::platform {

namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name of the executable a process runs, as raw bytes; none for a process that runs
// none (a kernel thread, a zombie) or that has gone.
std::optional<std::string> process_file_name(const std::string& pid) {
  const std::string base = "/proc/" + pid;
  std::string target(4096, '\0');
  const ssize_t length = readlink((base + "/exe").c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    target.resize(static_cast<std::size_t>(length));
    // The kernel marks an executable that was deleted or replaced after the start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.size() > kDeleted.size() && target.ends_with(kDeleted))
      target.resize(target.size() - kDeleted.size());
    return std::string(last_component(target));
  }
  // The link of another user's process cannot be read; its first argument names the program.
  std::ifstream in(base + "/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  if (first.empty())
    return std::nullopt;
  return std::string(last_component(first));
}

bool is_pid(const char* name) {
  if (*name == '\0')
    return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9')
      return false;
  }
  return true;
}

// The file the program search settles on: the first folder where the name exists, of any
// kind.
std::optional<std::string> search_program(const std::string& name) {
  std::vector<std::string> folders;
  if (auto own = current_exe_path())
    folders.push_back(own->parent_path().native());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty())
        folders.emplace_back(entry);
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& folder : folders) {
    std::string candidate = folder;
    if (!candidate.ends_with('/'))
      candidate += '/';
    candidate += name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string image_name(const Path& exe) {
  std::string_view rest(exe.native());
  std::string_view last;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (!component.empty() && component != ".")
      last = component;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..")
    return "";
  return path_to_utf8_lossy(Path(std::string(last)));
}

void end_processes_by_image_name(std::string_view name) {
  if (name.empty())
    return;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return;
  const std::string own_pid = std::to_string(getpid());
  while (const dirent* entry = readdir(proc)) {
    if (!is_pid(entry->d_name) || own_pid == entry->d_name)
      continue;
    const auto file_name = process_file_name(entry->d_name);
    if (file_name && *file_name == name)
      kill(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), SIGKILL);
  }
  closedir(proc);
}

Status start_detached(const Path& program) {
  const std::string& given = program.native();
  std::string file;
  if (given.find('/') == std::string::npos) {
    auto found = given.empty() ? std::nullopt : search_program(given);
    if (!found)
      return make_error("program not found", ErrorKind::NotFound);
    file = std::move(*found);
  } else {
    if (given.ends_with('/'))
      return make_error("program path has no file name", ErrorKind::InvalidInput);
    file = given;
  }

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return os_error(rc);
  // Only the standard streams go to the application, as on Windows.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  bool attributes_made = false;
  if (rc == 0) {
    rc = posix_spawnattr_init(&attributes);
    attributes_made = rc == 0;
  }
  if (rc == 0) {
    sigset_t none;
    sigemptyset(&none);
    rc = posix_spawnattr_setsigmask(&attributes, &none);
  }
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) {
    std::string argument0 = given;
    char* argv[] = {argument0.data(), nullptr};
    pid_t pid = 0;
    // Not waited for: the tool exits right after the start, and the application, reparented,
    // is reaped by the system. Until then an application that ended early stays a zombie.
    rc = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
  }
  if (attributes_made)
    posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return os_error(rc);
  return success();
}

}  // namespace quayline::platform
