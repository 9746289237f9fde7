// Child processes: ending the application's running processes and starting it again.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "platform/path.h"

namespace quayline::platform {

// The name by which the running processes of an executable are found: the path's last normal
// component, trailing separators and "." components passed over, as text (invalid sequences
// and unpaired surrogates become U+FFFD). Empty when the path has no file name: it ends in
// "..", is only ".", or is only a root (on Windows also a drive or a share).
std::string image_name(const Path& exe);

// Ends by force every running process whose image name is `name`. On Windows this runs
// "taskkill" /F /IM `name` and waits for it without a time-out; elsewhere every process whose
// executable's file name is `name`, this process excepted, is sent SIGKILL. Nothing comes
// back: the caller goes on whatever happened.
void end_processes_by_image_name(std::string_view name);

// Starts `program` without arguments as a process of its own, with this process's standard
// handles, environment and current directory, and does not wait for it. A program named
// without a folder part is looked for in the tool's own folder, then the system folders
// (Windows only) and the PATH variable, never the current directory. Fails with
// "program not found", "program path has no file name" (a path that ends in a separator) or
// the system's error.
Status start_detached(const Path& program);

// Appends one argument to a Windows command line so that the usual splitting of the command
// line gives it back: enclosed in double quotes when it is empty or holds a blank or a tab;
// a double quote written after 2n + 1 backslashes, n being the backslashes directly before
// it; when enclosed, the n backslashes at its end doubled before the closing quote.
template <class CharT>
void append_command_line_argument(std::basic_string<CharT>& line,
                                  std::basic_string_view<CharT> argument) {
  const CharT blank = static_cast<CharT>(' ');
  const CharT tab = static_cast<CharT>('\t');
  const CharT quote = static_cast<CharT>('"');
  const CharT backslash = static_cast<CharT>('\\');
  const bool enclose = argument.empty() ||
                       argument.find(blank) != std::basic_string_view<CharT>::npos ||
                       argument.find(tab) != std::basic_string_view<CharT>::npos;
  if (enclose)
    line += quote;
  std::size_t backslashes = 0;
  for (const CharT c : argument) {
    if (c == backslash) {
      ++backslashes;
    } else {
      if (c == quote)
        line.append(backslashes + 1, backslash);
      backslashes = 0;
    }
    line += c;
  }
  if (enclose) {
    line.append(backslashes, backslash);
    line += quote;
  }
}

}  // namespace quayline::platform
