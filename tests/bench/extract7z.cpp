// Extracts a 7z archive with the tool's reader and nothing else, for scripts/bench-7z.
//   extract7z ARCHIVE DESTINATION
#include <cstdio>

#include "archive_7z.h"
#include "platform/path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract7z ARCHIVE DESTINATION\n");
    return 2;
  }
  const quayline::Status status = quayline::extract_7z(quayline::platform::path_from_arg(argv[1]),
                                                       quayline::platform::path_from_arg(argv[2]));
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
