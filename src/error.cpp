/*
 * Builds the tool's error values and the report for a failed run. make_error records a call stack
 * only when the environment switch allows it. error_with_cause uses make_error to put an error
 * behind a new message while keeping the chain one level deep. render_error_report turns the
 * result into text.
 */
#include "error.h"

#include <cstdio>

#include "platform/backtrace.h"
#include "platform/env.h"

namespace quayline {

namespace {

// The library switch is consulted first, then the general one; "0" disables, any other value
// enables. Decided once per process.
bool backtraces_enabled() {
  // The first variable that is set decides: with QUAYLINE_LIB_BACKTRACE at "0" and
  // QUAYLINE_BACKTRACE at "1", the loop returns false without reading the second.
  static const bool enabled = [] {
    for (const char* name : {"QUAYLINE_LIB_BACKTRACE", "QUAYLINE_BACKTRACE"}) {
      if (auto value = platform::env_var(name))
        return *value != "0";
    }
    return false;
  }();
  return enabled;
}

// Appends `text`, putting `indent` after each line feed inside it.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (char c : text) {
    out += c;
    if (c == '\n')
      out += indent;
  }
}

}  // namespace

Error make_error(std::string message, ErrorKind kind) {
  Error error;
  error.message = std::move(message);
  error.kind = kind;
  if (backtraces_enabled())
    error.backtrace = platform::capture_backtrace();
  return error;
}

Error error_with_cause(std::string message, Error cause) {
  Error error = make_error(std::move(message), cause.kind);
  error.os_code = cause.os_code;
  // The cause's own causes are lifted out and appended after it: wrapping an error whose causes
  // are [b, c] gives [cause, b, c].
  std::vector<Error> inner = std::move(cause.causes);
  cause.causes.clear();
  error.causes.push_back(std::move(cause));
  for (Error& e : inner)
    error.causes.push_back(std::move(e));
  return error;
}

std::string render_error_report(const Error& error) {
  std::string out = "Error: " + error.message;
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    if (error.causes.size() == 1) {
      out += "\n    ";
      append_indented(out, error.causes.front().message, "    ");
    } else {
      for (std::size_t i = 0; i < error.causes.size(); ++i) {
        char index[32];
        // Each index fills seven columns, as in "    0: ", and continuation lines of a message are
        // indented by seven spaces to line up under it.
        std::snprintf(index, sizeof index, "%5zu: ", i);
        out += '\n';
        out += index;
        append_indented(out, error.causes[i].message, "       ");
      }
    }
  }
  if (!error.backtrace.empty()) {
    std::string listing = error.backtrace;
    while (!listing.empty() && (listing.back() == '\n' || listing.back() == '\r' ||
                                listing.back() == ' ' || listing.back() == '\t')) {
      listing.pop_back();
    }
    out += "\n\nStack backtrace:\n" + listing;
  }
  out += '\n';
  return out;
}

}  // namespace quayline
