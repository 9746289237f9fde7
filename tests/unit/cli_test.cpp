/*
 * Checks parse_arguments: each subcommand's defaults, every option under its short, long and
 * --name=value spellings, path arguments passed through byte for byte, help and version answers,
 * usage errors, and the rule that the first help, version or error met decides. parsed<T> expects
 * a Cli holding subcommand T and answer expects a CliAnswer; when the outcome is the other one,
 * either helper records a failure and returns a default, so the rest of the test still runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace quayline {
namespace {

// The parser takes the first element as the program name, as argv does; a vector without even that
// is answered with status 2.
CliParse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quayline");
  return parse_arguments(args);
}

template <class T>
T parsed(std::vector<std::string> args) {
  CliParse outcome = parse(std::move(args));
  // A help, version or error answer counts as a failure here, and the parser's text shows why.
  if (const auto* answer = std::get_if<CliAnswer>(&outcome)) {
    ADD_FAILURE() << "parser answered instead: " << answer->text;
    return T{};
  }
  // Commands is a variant of the subcommand structs; its index tells which one was parsed instead.
  const Commands& command = std::get<Cli>(outcome).command;
  if (!std::holds_alternative<T>(command)) {
    ADD_FAILURE() << "another subcommand, index " << command.index();
    return T{};
  }
  return std::get<T>(command);
}

CliAnswer answer(std::vector<std::string> args) {
  CliParse outcome = parse(std::move(args));
  if (!std::holds_alternative<CliAnswer>(outcome)) {
    ADD_FAILURE() << "parsed, but an answer was expected";
    // Status -1 matches no real answer, so the caller's status checks fail too.
    return CliAnswer{-1, platform::StdStream::Out, ""};
  }
  return std::get<CliAnswer>(outcome);
}

// Only ASCII digits are accepted, after at most one plus sign and with any number of leading
// zeros, up to 18446744073709551615, the largest 64-bit value; one more overflows and is refused.
// Minus, whitespace, separators, hex, exponents and non-ASCII digits are refused as well.
TEST(Seconds, Grammar) {
  EXPECT_EQ(parse_seconds("0"), 0u);
  EXPECT_EQ(parse_seconds("5"), 5u);
  EXPECT_EQ(parse_seconds("+5"), 5u);
  EXPECT_EQ(parse_seconds("007"), 7u);
  EXPECT_EQ(parse_seconds("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parse_seconds("000018446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "++5", "-5", "-0", " 5", "5 ", "5\n", "1.0", "1,000", "1_000",
                          "0x10", "1e3", "18446744073709551616", "99999999999999999999", "+-5",
                          "\xd9\xa5" /* ARABIC-INDIC DIGIT FIVE */}) {
    EXPECT_EQ(parse_seconds(bad), std::nullopt) << "'" << bad << "'";
  }
}

// Flags default to false and optional paths to nullopt; the restart delay is 1 second everywhere
// except rollback, where it is 3.
TEST(CommandLine, DefaultsOfEachSubcommand) {
  const Replace replace = parsed<Replace>({"replace", "--source", "new.asar"});
  EXPECT_EQ(replace.source, Path("new.asar"));
  EXPECT_EQ(replace.target, std::nullopt);
  EXPECT_FALSE(replace.skip_backup);
  EXPECT_FALSE(replace.delete_source);
  EXPECT_FALSE(replace.restart);
  EXPECT_EQ(replace.exe_path, std::nullopt);
  EXPECT_EQ(replace.restart_delay, 1u);

  const Rollback rollback = parsed<Rollback>({"rollback", "--target", "app"});
  EXPECT_EQ(rollback.target, Path("app"));
  EXPECT_FALSE(rollback.restart);
  EXPECT_EQ(rollback.exe_path, std::nullopt);
  EXPECT_EQ(rollback.restart_delay, 3u);

  const Restart restart = parsed<Restart>({"restart", "-t", "app"});
  EXPECT_EQ(restart.target, Path("app"));
  EXPECT_EQ(restart.exe_path, std::nullopt);
  EXPECT_EQ(restart.delay, 1u);

  // Unlike replace, replace-from7z needs a target; leaving it out is a usage error.
  const ReplaceFrom7z from7z = parsed<ReplaceFrom7z>({"replace-from7z", "-s", "a.7z", "-t", "app"});
  EXPECT_EQ(from7z.source, Path("a.7z"));
  EXPECT_EQ(from7z.target, Path("app"));
  EXPECT_FALSE(from7z.skip_backup);
  EXPECT_FALSE(from7z.delete_source);
  EXPECT_FALSE(from7z.restart);
  EXPECT_EQ(from7z.exe_path, std::nullopt);
  EXPECT_EQ(from7z.restart_delay, 1u);

  EXPECT_EQ(parsed<Delete>({"delete", "--path", "x"}).path, Path("x"));
}

// Short names: -s source, -t target, -d delete-source, -r restart, -e exe-path, -w restart-delay,
// -p path.
TEST(CommandLine, EveryOptionByItsNames) {
  const Replace replace =
      parsed<Replace>({"replace", "-s", "new.asar", "-t", "app", "--skip-backup", "-d", "-r", "-e",
                       "app.exe", "-w", "5"});
  EXPECT_EQ(replace.source, Path("new.asar"));
  EXPECT_EQ(replace.target, Path("app"));
  EXPECT_TRUE(replace.skip_backup);
  EXPECT_TRUE(replace.delete_source);
  EXPECT_TRUE(replace.restart);
  EXPECT_EQ(replace.exe_path, Path("app.exe"));
  EXPECT_EQ(replace.restart_delay, 5u);

  // Long options with their value after '=', given in reverse order: their position does not
  // matter.
  const ReplaceFrom7z from7z = parsed<ReplaceFrom7z>(
      {"replace-from7z", "--restart-delay=0", "--exe-path=app.exe", "--restart", "--delete-source",
       "--skip-backup", "--target=app", "--source=a.7z"});
  EXPECT_EQ(from7z.source, Path("a.7z"));
  EXPECT_EQ(from7z.target, Path("app"));
  EXPECT_TRUE(from7z.skip_backup);
  EXPECT_TRUE(from7z.delete_source);
  EXPECT_TRUE(from7z.restart);
  EXPECT_EQ(from7z.exe_path, Path("app.exe"));
  EXPECT_EQ(from7z.restart_delay, 0u);

  const Rollback rollback =
      parsed<Rollback>({"rollback", "-t", "app", "-r", "-e", "app.exe", "-w", "+7"});
  EXPECT_TRUE(rollback.restart);
  EXPECT_EQ(rollback.exe_path, Path("app.exe"));
  EXPECT_EQ(rollback.restart_delay, 7u);

  // In restart, -d is the delay and takes a value, whereas in replace it is the delete-source
  // flag.
  const Restart restart = parsed<Restart>({"restart", "-t", "app", "-e", "app.exe", "-d", "9"});
  EXPECT_EQ(restart.exe_path, Path("app.exe"));
  EXPECT_EQ(restart.delay, 9u);

  const Verify verify = parsed<Verify>({"verify", "-p", "file", "--hash", "ABC"});
  EXPECT_EQ(verify.path, Path("file"));
  EXPECT_EQ(verify.hash, "ABC");
  // An empty hash is accepted both as a separate argument and after '=', whereas empty paths are
  // usage errors.
  EXPECT_EQ(parsed<Verify>({"verify", "--path", "file", "--hash", ""}).hash, "");
  EXPECT_EQ(parsed<Verify>({"verify", "--path", "file", "--hash="}).hash, "");
}

// Each sample must come back unchanged through path_to_arg: no trimming, no separator or quote
// handling, and no reading of a leading hyphen as an option.
TEST(CommandLine, PathsArriveExactlyAsPassed) {
  std::vector<std::string> samples = {"C:\\Program Files\\App\\\\x", " lead and trail ", "-dash",
                                      "quote\"and'apostrophe", "\xc3\xa9t\xc3\xa9"};
  // Each platform gets one argument that its native path type can hold but valid UTF-8 cannot
  // express.
  if constexpr (sizeof(Path::value_type) == 1) {
    samples.push_back("not\xffutf8");
  } else {
    samples.push_back("lone\xed\xa0\x80surrogate");  // WTF-8 for U+D800
  }
  for (const std::string& sample : samples) {
    const Delete command = parsed<Delete>({"delete", "--path", sample});
    EXPECT_EQ(command.path, platform::path_from_arg(sample));
    EXPECT_EQ(platform::path_to_arg(command.path), sample);
  }
}

TEST(CommandLine, HelpAndVersion) {
  const std::string top_help = answer({"--help"}).text;
  EXPECT_NE(top_help.find("A tool for updating Electron asar files"), std::string::npos);
  std::size_t last = 0;
  // Each subcommand must appear as a line indented by two spaces and followed by a space, in this
  // order; last holds the previous match, so each find must land after it.
  for (const char* name :
       {"replace", "verify", "rollback", "restart", "delete", "replace-from7z", "help"}) {
    const std::size_t at = top_help.find(std::string("\n  ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name << " out of order";
    last = at;
  }

  // Every way of asking for help exits with 0 on stdout, including h inside a cluster of short
  // flags (-rh) and help asked about itself.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"help"},
                                             {"replace", "--help"},
                                             {"help", "replace"},
                                             {"replace", "-rh"},
                                             {"verify", "-h"},
                                             {"help", "--help"},
                                             {"help", "help"}}) {
    const CliAnswer a = answer(args);
    EXPECT_EQ(a.status, 0) << args.back();
    EXPECT_EQ(a.stream, platform::StdStream::Out) << args.back();
  }
  // help without a name is the top help, and help NAME equals NAME --help.
  EXPECT_EQ(answer({"help"}).text, top_help);
  const std::string replace_help = answer({"replace", "--help"}).text;
  EXPECT_EQ(answer({"help", "replace"}).text, replace_help);
  for (const char* text :
       {"Replace application asar file with a new one", "-s,--source SOURCE", "--skip-backup",
        "-w,--restart-delay RESTART_DELAY", "Wait time in seconds before restart (default: 1)"}) {
    EXPECT_NE(replace_help.find(text), std::string::npos) << text;
  }

  for (const char* flag : {"--version", "-V"}) {
    const CliAnswer a = answer({flag});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.stream, platform::StdStream::Out);
    EXPECT_EQ(a.text, "quayline 0.1.0\n");
  }
}

// With no subcommand, even when only the end-of-options marker is given, the top help goes to
// stderr with status 2.
TEST(CommandLine, NoSubcommandShowsTheHelpAsAnError) {
  const std::string top_help = answer({"--help"}).text;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"--"}}) {
    const CliAnswer a = answer(args);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.stream, platform::StdStream::Err);
    EXPECT_EQ(a.text, top_help);
  }
  // Not even the program's own name.
  const CliParse nothing = parse_arguments({});
  ASSERT_TRUE(std::holds_alternative<CliAnswer>(nothing));
  EXPECT_EQ(std::get<CliAnswer>(nothing).status, 2);
}

// The first thing met decides: a help or version request ends the parse before anything after
// it is looked at, an error before it wins.
TEST(CommandLine, FirstAnswerWins) {
  // For example, replace --restart-delay x --help gives 2 because the bad delay is met before
  // --help. replace --help without the required --source gives 0, so required options are checked
  // only after the whole line has been read without an answer.
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"replace", "--help", "--restart-delay", "x"}, 0},
      {{"replace", "--restart-delay", "x", "--help"}, 2},
      {{"replace", "--help", "--bogus"}, 0},
      {{"replace", "--bogus", "--help"}, 2},
      {{"replace", "--help"}, 0},  // required options missing
      {{"-V", "--bogus"}, 0},
      {{"--bogus", "-V"}, 2},
      {{"-V", "replace", "--bogus"}, 0},
      {{"--help", "bogus"}, 0},
      {{"bogus", "--help"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.args).status, c.status) << testing::PrintToString(c.args);
  }
}

// Each case must answer status 2 on stderr, with text starting "error: " and holding the usage
// line. The cases cover misspelt, abbreviated or wrongly cased names; -V or --version after a
// subcommand; stray positionals, also after --; missing options or values; flags given a value;
// options repeated, also by the other name or within a cluster; empty paths; hashes that are not
// valid UTF-8; and bad delays.
TEST(CommandLine, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"Replace", "--source", "a"},
      {"repl", "--source", "a"},
      {"help", "bogus"},
      {"help", "replace", "verify"},
      {"help", "--bogus"},
      {"--bogus", "replace", "--source", "a"},
      {"--source", "a", "replace"},
      {"replace", "--source", "a", "-V"},
      {"replace", "--source", "a", "--version"},
      {"replace", "--source", "a", "--bogus"},
      {"replace", "--source", "a", "-x"},
      {"replace", "--sourc", "a"},
      {"replace", "--Source", "a"},
      {"replace", "-S", "a"},
      {"replace", "--source", "a", "extra"},
      {"replace", "--source", "a", "--", "extra"},
      {"--", "replace", "--source", "a"},
      {"replace"},
      {"replace-from7z", "--source", "a"},
      {"restart"},
      {"restart", "--exe-path", "app.exe"},
      {"verify", "--path", "a"},
      {"replace", "--source"},
      {"replace", "--source", "a", "--target"},
      {"replace", "--source", "a", "--restart=true"},
      {"replace", "--source", "a", "--restart=false"},
      {"replace", "--source", "a", "--skip-backup=true"},
      {"replace", "--source", "a", "-r=true"},
      {"replace", "--source", "a", "--help=yes"},
      {"--version=1"},
      {"replace", "--source", "a", "--source", "b"},
      {"replace", "--source", "a", "-s", "b"},
      {"replace", "--source", "a", "-r", "--restart"},
      {"replace", "--source", "a", "-rr"},
      {"replace", "--source", "a", "-w", "1", "-w", "1"},
      {"replace", "--source", ""},
      {"replace", "--source="},
      {"replace", "-s="},
      {"replace", "--source", "a", "--exe-path", ""},
      {"verify", "--path", "", "--hash", "00"},
      {"verify", "--path", "a", "--hash", "\xff"},
      {"verify", "--path", "a", "--hash", "\xed\xa0\x80"},
      {"replace", "--source", "a", "--restart-delay", "-1"},
      {"replace", "--source", "a", "--restart-delay", " 1"},
      {"replace", "--source", "a", "--restart-delay", "18446744073709551616"},
      {"replace", "--source", "a", "--restart-delay", ""},
      {"replace", "--source", "a", "--restart-delay", "1.5"},
      {"restart", "--target", "t", "--delay", "++1"},
  };
  for (const auto& args : cases) {
    const CliAnswer a = answer(args);
    EXPECT_EQ(a.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(a.stream, platform::StdStream::Err) << testing::PrintToString(args);
    EXPECT_EQ(a.text.rfind("error: ", 0), 0u) << a.text;
    EXPECT_NE(a.text.find("Usage: quayline"), std::string::npos) << a.text;
  }
}

// All missing required options are named in one message, together with the subcommand's own usage
// line.
TEST(CommandLine, MissingRequiredOptionsAreNamedTogether) {
  const std::string text = answer({"replace-from7z", "--restart"}).text;
  EXPECT_NE(text.find("--source <SOURCE>"), std::string::npos) << text;
  EXPECT_NE(text.find("--target <TARGET>"), std::string::npos) << text;
  EXPECT_NE(text.find("Usage: quayline replace-from7z"), std::string::npos) << text;
}

// Short options may take their value attached (-sa.asar, -w5), and flags may be clustered, with
// the last letter taking the next argument as its value (-rds a).
TEST(CommandLine, ShortFormsAParserMayAccept) {
  EXPECT_EQ(parsed<Replace>({"replace", "-sa.asar"}).source, Path("a.asar"));
  EXPECT_EQ(parsed<Replace>({"replace", "-s", "a", "-w5"}).restart_delay, 5u);
  const Replace clustered = parsed<Replace>({"replace", "-rds", "a"});
  EXPECT_TRUE(clustered.restart);
  EXPECT_TRUE(clustered.delete_source);
  EXPECT_EQ(clustered.source, Path("a"));
  // A value may start with a hyphen when it follows its option.
  EXPECT_EQ(parsed<Delete>({"delete", "--path", "--weird"}).path, Path("--weird"));
  // A final -- with nothing after it is accepted, whereas a positional after -- is still an error.
  EXPECT_EQ(parsed<Delete>({"delete", "--path", "x", "--"}).path, Path("x"));
}

}  // namespace
}  // namespace quayline
