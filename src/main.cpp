/*
 * Sets up the process, runs one subcommand and turns its result into an exit code. `run` reserves
 * the standard streams, installs logging, then parses the command line into one `Commands`
 * alternative, which `dispatch` routes to the matching operation. Replace, Rollback and
 * ReplaceFrom7z run their file step first and restart only when it succeeds. A failed `Status` is
 * printed as an error report on standard error by `main`.
 */
#include <type_traits>
#include <variant>

#include "cli.h"
#include "commands.h"
#include "error.h"
#include "log.h"
#include "platform/console.h"
#include "platform/env.h"

namespace quayline {
namespace {

// Depends on the type, so the `static_assert` below fires only if some alternative of `Commands`
// reaches the final `else`, rather than always.
template <class>
constexpr bool kAlwaysFalse = false;

Status dispatch(const Commands& command) {
  return std::visit(
      [](const auto& c) -> Status {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Replace>) {
          // A failed replacement returns its `Status` at once, so no restart is attempted.
          if (Status s = replace_asar(c.source, c.target, c.skip_backup, c.delete_source); !s) {
            return s;
          }
          return delayed_restart(c.restart, c.exe_path, c.restart_delay);
        } else if constexpr (std::is_same_v<T, Verify>) {
          return verify_file(c.path, c.hash);
        } else if constexpr (std::is_same_v<T, Rollback>) {
          if (Status s = restore_asar_backups(c.target); !s)
            return s;
          return delayed_restart(c.restart, c.exe_path, c.restart_delay);
        } else if constexpr (std::is_same_v<T, Restart>) {
          return run_restart(c.exe_path, c.delay);
        } else if constexpr (std::is_same_v<T, Delete>) {
          return delete_path(c.path);
        } else if constexpr (std::is_same_v<T, ReplaceFrom7z>) {
          if (Status s = replace_from_7z(c.source, c.target, c.skip_backup, c.delete_source); !s) {
            return s;
          }
          return delayed_restart(c.restart, c.exe_path, c.restart_delay);
        } else {
          static_assert(kAlwaysFalse<T>, "every subcommand is dispatched");
        }
      },
      command);
}

Status run(int argc, const char* const* argv) {
  platform::reserve_std_streams();
  setup_logging();
  const Cli cli = parse_command_line(platform::command_line_args(argc, argv));
  return dispatch(cli.command);
}

}  // namespace
}  // namespace quayline

int main(int argc, char** argv) {
  // Exit code 0 on success and 1 on any error.
  const quayline::Status result = quayline::run(argc, argv);
  if (result.ok())
    return 0;
  quayline::platform::write_std(quayline::platform::StdStream::Err,
                                quayline::render_error_report(result.error()));
  return 1;
}
