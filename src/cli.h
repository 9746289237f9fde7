// The command line: the parsed record and the parser that fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/console.h"
#include "platform/path.h"

namespace quayline {

struct Replace {
  Path source;
  std::optional<Path> target;
  bool skip_backup = false;
  bool delete_source = false;
  bool restart = false;
  std::optional<Path> exe_path;
  std::uint64_t restart_delay = 1;
};

struct Verify {
  Path path;
  std::string hash;
};

struct Rollback {
  Path target;
  bool restart = false;
  std::optional<Path> exe_path;
  std::uint64_t restart_delay = 3;
};

struct Restart {
  Path target;
  std::optional<Path> exe_path;
  std::uint64_t delay = 1;
};

struct Delete {
  Path path;
};

struct ReplaceFrom7z {
  Path source;
  Path target;
  bool skip_backup = false;
  bool delete_source = false;
  bool restart = false;
  std::optional<Path> exe_path;
  std::uint64_t restart_delay = 1;
};

using Commands = std::variant<Replace, Verify, Rollback, Restart, Delete, ReplaceFrom7z>;

struct Cli {
  Commands command;
};

// Parses the arguments (the program first, UTF-8; WTF-8 on Windows). Help, version and every
// usage error are answered here and end the process (status 0 or 2).
Cli parse_command_line(const std::vector<std::string>& args);

// What the parser answers instead of a parsed command line: the text, its stream and the exit
// status (0 for help and version, 2 for a usage error or a call without a subcommand).
struct CliAnswer {
  int status = 2;
  platform::StdStream stream = platform::StdStream::Err;
  std::string text;
};

using CliParse = std::variant<Cli, CliAnswer>;

// parse_command_line without the output and the exit.
CliParse parse_arguments(const std::vector<std::string>& args);

// A count of seconds: at most one "+", then decimal digits, up to 18446744073709551615.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

}  // namespace quayline
