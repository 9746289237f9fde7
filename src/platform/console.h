// The standard streams. Output to a stream the process does not have is dropped without a
// sign; a failed write changes nothing.
#pragma once

#include <string_view>

namespace quayline::platform {

enum class StdStream { Out, Err };

// Where the process was started without some of its standard streams (POSIX descriptors 0 to
// 2 closed), puts the null device in their place, so that no file the tool opens later takes a
// standard stream's number and receives its output. Called first thing in a run.
void reserve_std_streams();

// Writes UTF-8 text: a console shows the same characters, a file or pipe gets the bytes.
void write_std(StdStream stream, std::string_view text);

bool is_terminal(StdStream stream);

// Makes a terminal show colour escape sequences; false when it cannot.
bool enable_colour(StdStream stream);

}  // namespace quayline::platform
