#include "log.h"

#include "platform/console.h"

namespace quayline {

void setup_logging() {}
bool log_enabled(LogLevel level) {
  return level <= LogLevel::Error;
}
void log_info(std::string_view) {}
void log_error(std::string_view message) {
  platform::write_std(platform::StdStream::Err, std::string(message) + "\n");
}

}  // namespace quayline
