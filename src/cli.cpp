/*
 * Turns the program's arguments into one of six commands, or into an answer (help, version or a
 * usage error) with its exit status and output stream. Each command's option table drives two
 * things: the CLI11 app in Definition, which only renders help and usage texts, and the
 * hand-written Parser, which does the parse itself. Parser::run goes to top_level, which hands off
 * to help_command or to subcommand. subcommand gathers one optional string per table row, and fill
 * turns those strings into the Commands variant picked by the command's index. parse_command_line
 * returns only a Cli; for any other outcome it writes the answer's text and exits.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <string_view>

namespace quayline {

namespace {

// kName serves as the program name in usage lines, in the "try '... --help'" hint and in the
// version line.
constexpr std::string_view kName = "quayline";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kAbout = "A tool for updating Electron asar files";
// Held in the definition; neither the help nor the version output shows it.
[[maybe_unused]] constexpr std::string_view kAuthor = "Lumbrette";

// The kind decides which check refusal applies to a value. It also decides whether the option
// takes a value at all: a Flag takes none, and its presence is recorded as an empty string.
enum class ValueKind { Path, Text, Seconds, Flag };

// id is the key that fill looks up; long_name must match the text after "--" exactly, with no
// abbreviation. default_text is parsed by fill only when the option is absent, and only the
// Seconds options have one here.
struct OptionSpec {
  std::string_view id;
  char short_letter;  // '\0' for none
  std::string_view long_name;
  std::string_view value_name;
  ValueKind kind;
  bool required;
  std::string_view default_text;  // empty for none
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const OptionSpec> options;
};

// A row's position in its table is also its index into the values that subcommand collects.
// Required options are checked only after all arguments have been scanned.
constexpr OptionSpec kReplaceOptions[] = {
    {"source", 's', "source", "SOURCE", ValueKind::Path, true, "", "Path to the new asar file"},
    {"target", 't', "target", "TARGET", ValueKind::Path, false, "",
     "Target application path (defaults to current app location)"},
    {"skip_backup", '\0', "skip-backup", "SKIP_BACKUP", ValueKind::Flag, false, "",
     "Skip backup of existing asar files"},
    {"delete_source", 'd', "delete-source", "DELETE_SOURCE", ValueKind::Flag, false, "",
     "Delete source file after successful replacement"},
    {"restart", 'r', "restart", "RESTART", ValueKind::Flag, false, "",
     "Restart the application after replacement"},
    {"exe_path", 'e', "exe-path", "EXE_PATH", ValueKind::Path, false, "",
     "Path to the executable to restart (optional)"},
    {"restart_delay", 'w', "restart-delay", "RESTART_DELAY", ValueKind::Seconds, false, "1",
     "Wait time in seconds before restart (default: 1)"},
};

constexpr OptionSpec kVerifyOptions[] = {
    {"path", 'p', "path", "PATH", ValueKind::Path, true, "", "Path to the asar file"},
    {"hash", '\0', "hash", "HASH", ValueKind::Text, true, "", "Expected SHA256 hash"},
};

constexpr OptionSpec kRollbackOptions[] = {
    {"target", 't', "target", "TARGET", ValueKind::Path, true, "", "Target application path"},
    {"restart", 'r', "restart", "RESTART", ValueKind::Flag, false, "",
     "Restart the application after rollback"},
    {"exe_path", 'e', "exe-path", "EXE_PATH", ValueKind::Path, false, "",
     "Path to the executable to restart (optional)"},
    {"restart_delay", 'w', "restart-delay", "RESTART_DELAY", ValueKind::Seconds, false, "3",
     "Wait time in seconds before restart (default: 3)"},
};

constexpr OptionSpec kRestartOptions[] = {
    {"target", 't', "target", "TARGET", ValueKind::Path, true, "", "Target application path"},
    {"exe_path", 'e', "exe-path", "EXE_PATH", ValueKind::Path, false, "",
     "Path to the executable to restart (optional)"},
    {"delay", 'd', "delay", "DELAY", ValueKind::Seconds, false, "1",
     "Wait time in seconds before restart (default: 1)"},
};

constexpr OptionSpec kDeleteOptions[] = {
    {"path", 'p', "path", "PATH", ValueKind::Path, true, "",
     "Path to the file or directory to delete"},
};

constexpr OptionSpec kReplaceFrom7zOptions[] = {
    {"source", 's', "source", "SOURCE", ValueKind::Path, true, "", "Path to the 7z archive file"},
    {"target", 't', "target", "TARGET", ValueKind::Path, true, "",
     "Target application path (directory where files will be extracted)"},
    {"skip_backup", '\0', "skip-backup", "SKIP_BACKUP", ValueKind::Flag, false, "",
     "Skip backup of existing files"},
    {"delete_source", 'd', "delete-source", "DELETE_SOURCE", ValueKind::Flag, false, "",
     "Delete source archive after successful replacement"},
    {"restart", 'r', "restart", "RESTART", ValueKind::Flag, false, "",
     "Restart the application after replacement"},
    {"exe_path", 'e', "exe-path", "EXE_PATH", ValueKind::Path, false, "",
     "Path to the executable to restart (optional)"},
    {"restart_delay", 'w', "restart-delay", "RESTART_DELAY", ValueKind::Seconds, false, "1",
     "Wait time in seconds before restart (default: 1)"},
};

// In the order of the Commands variants.
constexpr CommandSpec kCommands[] = {
    {"replace", "Replace application asar file with a new one", kReplaceOptions},
    {"verify", "Verify an asar file against a hash", kVerifyOptions},
    {"rollback", "Rollback to backup asar files", kRollbackOptions},
    {"restart", "Restart the Electron application", kRestartOptions},
    {"delete", "Delete a file or directory (recursively)", kDeleteOptions},
    {"replace-from7z", "Replace application files from 7z archive", kReplaceFrom7zOptions},
};

// "help" is not in kCommands: top_level and help_command handle it on their own. Definition adds
// it as a subcommand so that the top-level help lists it.
constexpr std::string_view kHelpCommand = "help";
constexpr std::string_view kHelpCommandAbout =
    "Print the help of the tool or of the given subcommand";

// The definition as the help texts show it. The parse below follows the same tables.
struct Definition {
  // Shared with the app so that usage() can call make_usage directly and get the same 40-column
  // layout as the full help.
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
  CLI::App app{std::string(kAbout), std::string(kName)};

  Definition() {
    formatter->column_width(40);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(kVersion), "Print version");
    // This only shapes the texts CLI11 renders; Parser enforces the subcommand itself.
    app.require_subcommand(1);
    for (const CommandSpec& command : kCommands) {
      CLI::App* sub = app.add_subcommand(std::string(command.name), std::string(command.about));
      for (const OptionSpec& option : command.options) {
        std::string names;
        // For example "-s,--source". An option without a short letter, such as skip-backup, gets
        // only "--skip-backup".
        if (option.short_letter != '\0')
          names = std::string("-") + option.short_letter + ",";
        names += "--" + std::string(option.long_name);
        if (option.kind == ValueKind::Flag) {
          sub->add_flag(names)->description(std::string(option.help));
          continue;
        }
        CLI::Option* added = sub->add_option(names)
                                 ->description(std::string(option.help))
                                 ->type_name(std::string(option.value_name))
                                 ->required(option.required);
        // So the help shows a default only for the delay options, the only rows with a
        // default_text.
        if (!option.default_text.empty())
          added->default_str(std::string(option.default_text));
      }
    }
    CLI::App* help = app.add_subcommand(std::string(kHelpCommand), std::string(kHelpCommandAbout));
    // The help text shows any number of names here, but help_command refuses a second name.
    help->add_option("SUBCOMMAND")
        ->description("The subcommand whose help to print")
        ->expected(0, CLI::detail::expected_max_vector_size);
  }

  // The help of `command` (none: the top level).
  std::string help_text(std::string_view command) const {
    if (command.empty())
      return app.help();
    // Callers pass only names from kCommands or kHelpCommand (help_command checks names[0] first),
    // so the lookup finds its subcommand.
    return app.get_subcommand(std::string(command))->help(std::string(kName));
  }

  std::string usage(std::string_view command) const {
    if (command.empty())
      return formatter->make_usage(&app, std::string(kName));
    return formatter->make_usage(app.get_subcommand(std::string(command)),
                                 std::string(kName) + " " + std::string(command));
  }
};

// An argument as the messages show it: anything that is not valid text becomes U+FFFD.
std::string shown(std::string_view arg) {
  // The argument goes through the platform path conversion, so bytes that are not text show as
  // U+FFFD and do not reach the message raw.
  return platform::path_to_utf8_lossy(platform::path_from_arg(arg));
}

// Decodes each sequence and rejects the bad ones. Example: "\xC0\x80" gives code 0, which is below
// min 0x80, so the overlong form is refused. "\xED\xA0\x80" gives 0xD800, a surrogate. Leads from
// 0x80 to 0xBF and from 0xF8 up fall to the final else.
bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the string.
    if (i + length > s.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Encoded surrogates (WTF-8 on Windows) are not text.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::string option_display(const OptionSpec& option) {
  std::string text = "--" + std::string(option.long_name);
  if (option.kind != ValueKind::Flag)
    text += " <" + std::string(option.value_name) + ">";
  return text;
}

// Why a value is refused; empty when it is accepted.
std::string refusal(const OptionSpec& option, std::string_view value) {
  // Any non-empty byte string passes as a Path, invalid UTF-8 included. Only Text values must be
  // valid Unicode, and Seconds values must satisfy parse_seconds.
  switch (option.kind) {
    case ValueKind::Path:
      return value.empty() ? "a path must not be empty" : "";
    case ValueKind::Text:
      return is_valid_utf8(value) ? "" : "the value is not valid Unicode text";
    case ValueKind::Seconds:
      return parse_seconds(value) ? ""
                                  : "expected a whole number of seconds from 0 to "
                                    "18446744073709551615";
    case ValueKind::Flag:
      break;
  }
  return "";
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  CliParse run() {
    // With no arguments, or with only "--", the top-level help goes to stderr with status 2, as
    // for a usage error.
    if (args_.size() <= 1 || (args_.size() == 2 && args_[1] == "--"))
      return CliAnswer{2, platform::StdStream::Err, definition_.help_text("")};
    return top_level();
  }

 private:
  CliAnswer usage_error(std::string_view command, const std::string& message) const {
    std::string text = "error: " + message + "\n\n" + definition_.usage(command);
    std::string help_call = std::string(kName);
    if (!command.empty())
      help_call += " " + std::string(command);
    text += "\nFor more information, try '" + help_call + " --help'.\n";
    return CliAnswer{2, platform::StdStream::Err, std::move(text)};
  }

  CliAnswer help_answer(std::string_view command) const {
    return CliAnswer{0, platform::StdStream::Out, definition_.help_text(command)};
  }

  // Scans up to the first word that names a command. Before it, only help and version are
  // accepted; any other option is an error.
  CliParse top_level() {
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (arg == "--") {
        if (i + 1 >= args_.size())
          break;
        // Everything after the marker is a plain argument, and the top level takes none.
        return usage_error("", "unexpected argument '" + shown(args_[i + 1]) + "'");
      }
      if (arg.size() > 2 && arg.starts_with("--")) {
        // Without '=', find gives npos, and npos - 2 as a count takes the rest of the string.
        // "--help" gives "help", and "--foo=bar" gives "foo", since '=' is at 5 and the count is
        // 3.
        const std::string_view name = std::string_view(arg).substr(2, arg.find('=') - 2);
        if (name == "help" || name == "version") {
          if (arg.find('=') != std::string::npos) {
            return usage_error("", "flag '--" + std::string(name) + "' takes no value");
          }
          return name == "help" ? help_answer("") : version_answer();
        }
        return usage_error("", "unknown option '" + shown(arg) + "'");
      }
      // A lone "-" skips this branch and is reported below as an unrecognized subcommand. "-hV"
      // gives help, "-Vh" gives the version, and "-xh" is an unknown option.
      if (arg.size() > 1 && arg[0] == '-') {
        // Short flags may share one hyphen; either of the two ends the parse at once.
        if (arg[1] == 'h')
          return help_answer("");
        if (arg[1] == 'V')
          return version_answer();
        return usage_error("", "unknown option '" + shown(arg) + "'");
      }
      if (arg == kHelpCommand)
        return help_command(i + 1);
      for (std::size_t c = 0; c < std::size(kCommands); ++c) {
        if (arg == kCommands[c].name)
          return subcommand(c, i + 1);
      }
      return usage_error("", "unrecognized subcommand '" + shown(arg) + "'");
    }
    return CliAnswer{2, platform::StdStream::Err, definition_.help_text("")};
  }

  CliAnswer version_answer() const {
    return CliAnswer{0, platform::StdStream::Out,
                     std::string(kName) + " " + std::string(kVersion) + "\n"};
  }

  // "help" alone gives the top-level help, "help replace" gives that command's help, and "help
  // help" gives the help command's own. Once a "--" is seen, everything after it counts as a name,
  // so "help -- replace" works too.
  CliParse help_command(std::size_t first) {
    std::vector<std::string_view> names;
    bool plain_only = false;
    for (std::size_t i = first; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (!plain_only && arg == "--") {
        plain_only = true;
        continue;
      }
      if (!plain_only && arg.size() > 1 && arg[0] == '-') {
        // "--help" is compared in full because its arg[1] is '-'. Any short cluster that begins
        // with 'h', such as "-hx", also counts as help.
        if (arg == "--help" || arg[1] == 'h')
          return help_answer(kHelpCommand);
        if (arg.starts_with("--help="))
          return usage_error(kHelpCommand, "flag '--help' takes no value");
        return usage_error(kHelpCommand, "unknown option '" + shown(arg) + "'");
      }
      names.push_back(arg);
    }
    if (names.empty())
      return help_answer("");
    bool known = names[0] == kHelpCommand;
    for (const CommandSpec& command : kCommands)
      known |= names[0] == command.name;
    if (!known)
      return usage_error("", "unrecognized subcommand '" + shown(names[0]) + "'");
    if (names.size() > 1) {
      // The subcommands have no subcommands of their own.
      return usage_error(names[0], "unrecognized subcommand '" + shown(names[1]) + "'");
    }
    return help_answer(names[0]);
  }

  // Each slot of values stays empty until its option is given. Every option, flags included, may
  // be given once.
  CliParse subcommand(std::size_t index, std::size_t first) {
    const CommandSpec& command = kCommands[index];
    std::vector<std::optional<std::string>> values(command.options.size());

    // Takes the value of option `o` from `inline_value` or the next argument.
    auto take = [&](std::size_t o, std::optional<std::string> inline_value,
                    std::size_t& i) -> std::optional<CliAnswer> {
      const OptionSpec& option = command.options[o];
      if (values[o])
        return usage_error(command.name,
                           "option '" + option_display(option) + "' given more than once");
      if (option.kind == ValueKind::Flag) {
        if (inline_value) {
          return usage_error(command.name, "flag '--" + std::string(option.long_name) +
                                               "' takes no value, got '" + shown(*inline_value) +
                                               "'");
        }
        values[o] = std::string();
        return std::nullopt;
      }
      if (!inline_value) {
        if (i + 1 >= args_.size()) {
          return usage_error(command.name, "option '" + option_display(option) + "' needs a value");
        }
        inline_value = args_[++i];
      }
      if (std::string why = refusal(option, *inline_value); !why.empty()) {
        return usage_error(command.name, "invalid value '" + shown(*inline_value) + "' for '" +
                                             option_display(option) + "': " + why);
      }
      values[o] = std::move(inline_value);
      return std::nullopt;
    };

    for (std::size_t i = first; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // The commands take no plain arguments, so anything after "--" is an error, and a trailing
      // "--" is ignored.
      if (arg == "--") {
        if (i + 1 < args_.size())
          return usage_error(command.name, "unexpected argument '" + shown(args_[i + 1]) + "'");
        break;
      }
      if (arg.size() > 2 && arg.starts_with("--")) {
        const auto eq = arg.find('=');
        // "--source=a=b" splits at the first '=', giving the name "source" and the value "a=b".
        const std::string_view name = std::string_view(arg).substr(2, eq - 2);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos)
          inline_value = arg.substr(eq + 1);
        if (name == "help") {
          if (inline_value)
            return usage_error(command.name, "flag '--help' takes no value");
          return help_answer(command.name);
        }
        std::optional<std::size_t> found;
        for (std::size_t o = 0; o < command.options.size(); ++o) {
          if (command.options[o].long_name == name)
            found = o;
        }
        if (!found)
          return usage_error(command.name, "unknown option '" + shown(arg) + "'");
        if (auto answer = take(*found, std::move(inline_value), i))
          return *answer;
        continue;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        // Short letters: flags may share one hyphen; an option takes the rest of the argument
        // (after an optional "=") or else the next argument as its value.
        for (std::size_t k = 1; k < arg.size(); ++k) {
          // 'h' is tested before the lookup, so it gives help even when an unknown letter follows
          // it, as in "-hx".
          if (arg[k] == 'h')
            return help_answer(command.name);
          std::optional<std::size_t> found;
          for (std::size_t o = 0; o < command.options.size(); ++o) {
            if (command.options[o].short_letter == arg[k])
              found = o;
          }
          if (!found)
            return usage_error(command.name, "unknown option '-" + shown(arg.substr(k)) + "'");
          std::optional<std::string> inline_value;
          if (k + 1 < arg.size() &&
              (command.options[*found].kind != ValueKind::Flag || arg[k + 1] == '=')) {
            inline_value = arg.substr(arg[k + 1] == '=' ? k + 2 : k + 1);
          }
          const bool rest_taken = inline_value.has_value();
          if (auto answer = take(*found, std::move(inline_value), i))
            return *answer;
          if (rest_taken)
            break;
        }
        continue;
      }
      return usage_error(command.name, "unexpected argument '" + shown(arg) + "'");
    }

    std::string missing;
    // All missing options are reported in one message, in table order, for example "missing
    // required options: --source <SOURCE>".
    for (std::size_t o = 0; o < command.options.size(); ++o) {
      if (command.options[o].required && !values[o]) {
        missing += missing.empty() ? "" : ", ";
        missing += option_display(command.options[o]);
      }
    }
    if (!missing.empty())
      return usage_error(command.name, "missing required options: " + missing);
    return Cli{fill(index, values)};
  }

  static Commands fill(std::size_t index, const std::vector<std::optional<std::string>>& values) {
    const CommandSpec& command = kCommands[index];
    // Looks up an option by id in a linear search. Each id that fill passes below exists in its
    // command's table, so the abort is never reached from here.
    auto slot = [&](std::string_view id)
        -> std::pair<const OptionSpec*, const std::optional<std::string>*> {
      for (std::size_t o = 0; o < command.options.size(); ++o) {
        if (command.options[o].id == id)
          return {&command.options[o], &values[o]};
      }
      std::abort();  // every field has its option
    };
    // path and text are used only on required options, which subcommand has already ensured are
    // present.
    auto path = [&](std::string_view id) { return platform::path_from_arg(**slot(id).second); };
    auto optional_path = [&](std::string_view id) -> std::optional<Path> {
      const auto* value = slot(id).second;
      if (!*value)
        return std::nullopt;
      return platform::path_from_arg(**value);
    };
    auto flag = [&](std::string_view id) { return slot(id).second->has_value(); };
    auto text = [&](std::string_view id) { return **slot(id).second; };
    // An absent option falls back to its default text; for example, rollback without -w parses "3"
    // to 3. A given value has already passed refusal, so parse_seconds succeeds here.
    auto seconds = [&](std::string_view id) {
      const auto [option, value] = slot(id);
      return *parse_seconds(*value ? std::string_view(**value) : option->default_text);
    };

    // The cases follow the order of kCommands: 0 is replace, through 4 which is delete; default is
    // replace-from7z.
    switch (index) {
      case 0:
        return Replace{path("source"),          optional_path("target"), flag("skip_backup"),
                       flag("delete_source"),   flag("restart"),         optional_path("exe_path"),
                       seconds("restart_delay")};
      case 1:
        return Verify{path("path"), text("hash")};
      case 2:
        return Rollback{path("target"), flag("restart"), optional_path("exe_path"),
                        seconds("restart_delay")};
      case 3:
        return Restart{path("target"), optional_path("exe_path"), seconds("delay")};
      case 4:
        return Delete{path("path")};
      default:
        return ReplaceFrom7z{path("source"),          path("target"),  flag("skip_backup"),
                             flag("delete_source"),   flag("restart"), optional_path("exe_path"),
                             seconds("restart_delay")};
    }
  }

  // Only a reference: the Parser must not outlive the vector, which parse_arguments guarantees by
  // using the Parser within one call.
  const std::vector<std::string>& args_;
  Definition definition_;
};

}  // namespace

// Accepts one optional '+' followed by digits only: no sign after it, no spaces, no empty string.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check stops value * 10 + digit from passing UINT64_MAX. Before the last digit of
    // "18446744073709551615", value is 1844674407370955161, and (UINT64_MAX - 5) / 10 is
    // 1844674407370955161, so the number is accepted. With a last digit of 6 the bound is
    // 1844674407370955160, and the number is refused.
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

CliParse parse_arguments(const std::vector<std::string>& args) {
  return Parser(args).run();
}

// Returns only when a command was parsed. Every other outcome exits: status 0 for help or version
// on stdout, 2 for usage errors on stderr, 1 for a caught exception.
Cli parse_command_line(const std::vector<std::string>& args) {
  CliAnswer answer;
  try {
    CliParse outcome = parse_arguments(args);
    if (Cli* cli = std::get_if<Cli>(&outcome))
      return std::move(*cli);
    answer = std::move(std::get<CliAnswer>(outcome));
  } catch (const std::exception& error) {
    // Out of memory while building the definition or a message.
    answer = CliAnswer{1, platform::StdStream::Err, std::string("Error: ") + error.what() + "\n"};
  }
  platform::write_std(answer.stream, answer.text);
  std::exit(answer.status);
}

}  // namespace quayline
