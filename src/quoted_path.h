// How the tool's own log lines and messages show a path: in double quotes, with escapes.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

namespace quayline {

std::string quote_path(const Path& path);

// The same form for text that is not a path (the debugging form of a string, as the 7z
// reader's errors show names and details): a single quote stays as it is. Bytes that are not
// UTF-8 show as \x and two digits; unpaired surrogates as \u{..}.
std::string quote_text(std::string_view utf8);
std::string quote_text(std::u16string_view utf16);

}  // namespace quayline
