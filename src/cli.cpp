#include "cli.h"

#include <cstdlib>

#include "platform/console.h"

namespace quayline {

Cli parse_command_line(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "--version") {
    platform::write_std(platform::StdStream::Out, "quayline 0.1.0\n");
    std::exit(0);
  }
  platform::write_std(platform::StdStream::Err, "usage: quayline <SUBCOMMAND>\n");
  std::exit(2);
}

}  // namespace quayline
