// A stand-in for the application that the tool restarts. Each start appends one line to a
// marker file (QUAYLINE_SAMPLE_MARKER, or the program's own path plus ".starts"), giving the
// number of arguments and the current directory, and writes a line to standard output; then
// it waits a minute to be ended, and exits by itself after that so that it never outlives a
// test run for long.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

int main(int argc, char** argv) {
  std::filesystem::path marker;
  if (const char* named = std::getenv("QUAYLINE_SAMPLE_MARKER"); named != nullptr && *named) {
    marker = named;
  } else if (argc > 0) {
    marker = std::string(argv[0]) + ".starts";
  } else {
    return 1;
  }
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  {
    std::ofstream out(marker, std::ios::binary | std::ios::app);
    const std::u8string cwd_text = cwd.u8string();
    out << "started arguments=" << (argc - 1) << " cwd=";
    out.write(reinterpret_cast<const char*>(cwd_text.data()),
              static_cast<std::streamsize>(cwd_text.size()));
    out << "\n";
  }
  // Shows where the standard output went.
  std::fputs("sample application started\n", stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
