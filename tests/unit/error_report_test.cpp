/*
 * Checks the text that render_error_report builds from an Error. The report is an "Error: " line,
 * then an optional "Caused by:" block, then an optional "Stack backtrace:" block. Causes are
 * indented four spaces and are numbered only when there are two or more. Errors are built with
 * make_error, given causes either by pushing them directly or by wrapping with error_with_cause.
 * The last test shows that wrapping lists the chain outermost first and carries the innermost kind
 * and os_code up.
 */
#include <gtest/gtest.h>

#include <string>

#include "error.h"

namespace quayline {
namespace {

// Builds one Error whose causes are the given strings, in order. Each cause is a plain error with
// no causes of its own, so the report lists them flat.
Error with_causes(std::string message, std::initializer_list<std::string> causes) {
  Error error = make_error(std::move(message));
  for (const std::string& cause : causes)
    error.causes.push_back(make_error(cause));
  return error;
}

TEST(ErrorReport, WithoutCauses) {
  EXPECT_EQ(render_error_report(make_error("Hash verification failed")),
            "Error: Hash verification failed\n");
  // A line feed inside the message stays as it is.
  EXPECT_EQ(render_error_report(make_error("first\nsecond")), "Error: first\nsecond\n");
}

TEST(ErrorReport, OneCause) {
  EXPECT_EQ(render_error_report(with_causes("IO error for operation on C:\\app: Access is denied.",
                                            {"Access is denied. (os error 5)"})),
            "Error: IO error for operation on C:\\app: Access is denied.\n"
            "\n"
            "Caused by:\n"
            "    Access is denied. (os error 5)\n");
  EXPECT_EQ(render_error_report(with_causes("outer", {"inner line\nnext line"})),
            "Error: outer\n\nCaused by:\n    inner line\n    next line\n");
}

TEST(ErrorReport, SeveralCausesAreNumbered) {
  EXPECT_EQ(render_error_report(with_causes("outer", {"first", "second\nmore", "third"})),
            "Error: outer\n"
            "\n"
            "Caused by:\n"
            "    0: first\n"
            "    1: second\n"
            "       more\n"
            "    2: third\n");

  // With eleven causes, the indices are right-aligned to the width of "10". Index 9 gets five
  // leading spaces and index 10 gets three, so the colons line up. The substr check takes the last
  // 16 characters: 3 spaces plus "10: cause 10" plus the line feed.
  Error eleven = make_error("outer");
  for (int i = 0; i < 11; ++i)
    eleven.causes.push_back(make_error("cause " + std::to_string(i)));
  const std::string report = render_error_report(eleven);
  EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n"), std::string::npos) << report;
  EXPECT_EQ(report.substr(report.size() - 16), "   10: cause 10\n");
}

TEST(ErrorReport, ChainBuiltByWrapping) {
  Error inner = make_error("system text (os error 2)", ErrorKind::NotFound);
  inner.os_code = 2;
  // Each wrap puts the wrapped error first in the new error's causes. The outer error therefore
  // reports two numbered causes, middle then inner, and takes NotFound and os_code 2 from the
  // innermost error.
  const Error middle = error_with_cause("middle", std::move(inner));
  const Error outer = error_with_cause("outer", middle);
  EXPECT_EQ(outer.kind, ErrorKind::NotFound);
  EXPECT_EQ(outer.os_code, 2);
  EXPECT_EQ(render_error_report(outer),
            "Error: outer\n\nCaused by:\n    0: middle\n    1: system text (os error 2)\n");
}

TEST(ErrorReport, Backtrace) {
  Error error = make_error("failed");
  // Trailing lines that are blank or hold only spaces are dropped from the backtrace block. When
  // there are causes, the backtrace block comes after the "Caused by:" block, separated by an
  // empty line.
  error.backtrace = "  0: frame\n  1: frame\n \n\n";
  EXPECT_EQ(render_error_report(error),
            "Error: failed\n\nStack backtrace:\n  0: frame\n  1: frame\n");
  error.causes.push_back(make_error("cause"));
  EXPECT_EQ(render_error_report(error),
            "Error: failed\n\nCaused by:\n    cause\n\nStack backtrace:\n  0: frame\n  1: frame\n");
}

}  // namespace
}  // namespace quayline
