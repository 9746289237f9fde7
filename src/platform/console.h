// The standard streams. Output to a stream the process does not have is dropped without a
// sign; a failed write changes nothing.
#pragma once

#include <string_view>

namespace quayline::platform {

enum class StdStream { Out, Err };

// Writes UTF-8 text: a console shows the same characters, a file or pipe gets the bytes.
void write_std(StdStream stream, std::string_view text);

bool is_terminal(StdStream stream);

// Makes a terminal show colour escape sequences; false when it cannot.
bool enable_colour(StdStream stream);

}  // namespace quayline::platform
