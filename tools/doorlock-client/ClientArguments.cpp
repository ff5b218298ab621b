/*
 * Turns the command line into a TClientArguments in two passes. SplitArguments sorts the words
 * into options and operands by the OptionSpecs table alone; ParseArguments then checks the values,
 * and ReadCommand matches the command with its operands. Because the split comes first, options
 * may stand before or after the command, and a help flag wins over a bad value or a missing
 * command, but not over an unknown option. A command line that is refused ends in an EUsageError,
 * and no state is kept between calls.
 */
#include "tools/doorlock-client/ClientArguments.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>

#include "platform/Ipv4Address.h"
#include "platform/WireUtf8.h"

namespace {

// TakesValue decides whether SplitArguments consumes a value for the option; IssueOnly makes
// RejectIssueOptions refuse it for the other commands.
struct TOptionRule {
  std::string_view Name;
  bool TakesValue;
  bool IssueOnly;
};

// A name missing here is refused before any other check. An entry alone only makes the option
// accepted: its value is picked up by name in ParseArguments or ReadIssueValues. An issue option
// entered without IssueOnly would be silently ignored by read, erase and send.
constexpr TOptionRule OptionSpecs[] = {
    {"--host", true, false},    {"--port", true, false},    {"--timeout", true, false},
    {"--source", true, false},  {"--help", false, false},   {"-h", false, false},
    {"--building", true, true}, {"--floor", true, true},    {"--room", true, true},
    {"--checkin", true, true},  {"--checkout", true, true}, {"--guest", true, true},
    {"--register", true, true}, {"--copy", false, true},
};

// Matches the whole name, so abbreviations are unknown options. The result points into the
// constant table and stays valid for the whole run; null means unknown.
const TOptionRule* FindOption(std::string_view name) {
  const auto found = std::find_if(std::begin(OptionSpecs), std::end(OptionSpecs),
                                  [name](const TOptionRule& rule) { return rule.Name == name; });
  return found == std::end(OptionSpecs) ? nullptr : found;
}

// The command line split into options (name to value, flags with an empty value) and the rest.
struct TSplitArguments {
  // The transparent comparison lets find take a string_view without building a string. Only names
  // known to FindOption get in, which RejectIssueOptions relies on.
  std::map<std::string, std::string, std::less<>> Options;
  // In the order typed: the command, then its operands.
  std::vector<std::string> Positional;
};

// Example: "--port=80 read --copy" gives the options --port with "80" and --copy with an empty
// value, and the single positional word "read".
TSplitArguments SplitArguments(const std::vector<std::string>& args) {
  TSplitArguments split;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty word also counts as an operand. There is no end-of-options mark: "--" is looked up
    // as a name and refused.
    if (arg.size() < 2 || arg[0] != '-') {
      split.Positional.push_back(arg);  // "-" alone is a file name: standard input
      continue;
    }
    // Only the first '=' separates, so "--guest=a=b" has the value "a=b". Without one, equals is
    // npos and substr takes the whole word as the name.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const TOptionRule* rule = FindOption(name);
    if (rule == nullptr) {
      throw EUsageError("unknown option " + name);
    }
    if (!rule->TakesValue) {
      if (equals != std::string::npos) {
        throw EUsageError(name + " takes no value");
      }
      // Assigning, here and below, means that a repeated option keeps its last value.
      split.Options[name] = "";
    } else if (equals != std::string::npos) {
      split.Options[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, so a value may begin with a dash. Advancing
      // i keeps the loop from reading that word again as an option or operand.
      split.Options[name] = args[++i];
    } else {
      throw EUsageError(name + " needs a value");
    }
  }
  return split;
}

// The whole text must be a number: "80x" stops before its end and is refused. from_chars skips no
// blanks and takes no plus sign, so " 80" and "+80" fail too, as do empty text and values too
// large for a long.
std::optional<long> ReadNumber(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Both bounds are allowed values, and the fallback is returned unchecked when the option is
// absent. With bounds 1 and 65535, "70000" reads as a number but is refused by the range.
long ReadNumberOption(const TSplitArguments& split, std::string_view name, long low, long high,
                      long fallback) {
  const auto found = split.Options.find(name);
  if (found == split.Options.end()) {
    return fallback;
  }
  const std::optional<long> value = ReadNumber(found->second);
  if (!value || *value < low || *value > high) {
    throw EUsageError(std::string(name) + " must be a whole number from " + std::to_string(low) +
                      " to " + std::to_string(high));
  }
  return *value;
}

// The service reads characters up to U+FFFF only; anything else would empty the whole request.
std::string WireText(const TSplitArguments& split, std::string_view name, bool required) {
  const auto found = split.Options.find(name);
  if (found == split.Options.end()) {
    // Required means only that the option was given: "--building=" passes with an empty value.
    if (required) {
      throw EUsageError("issue needs " + std::string(name));
    }
    return {};
  }
  // An empty decoding result is the sign of failure, so an empty value has to be let through
  // before the test.
  if (!found->second.empty() && DecodeWireUtf8(found->second).empty()) {
    throw EUsageError(std::string(name) +
                      " must be UTF-8 text without characters beyond U+FFFF (such as emoji)");
  }
  return found->second;
}

// The required options are looked up in this order, so the first missing one is the one reported.
// Dates are passed on as typed, without a check of their form.
TIssueValues ReadIssueValues(const TSplitArguments& split) {
  TIssueValues values;
  values.BuildingCode = WireText(split, "--building", true);
  values.FloorCode = WireText(split, "--floor", true);
  values.RoomNo = WireText(split, "--room", true);
  values.CheckIn = WireText(split, "--checkin", true);
  values.CheckOut = WireText(split, "--checkout", true);
  values.GuestName = WireText(split, "--guest", false);
  values.RegisterId = WireText(split, "--register", false);
  values.IsCopy = split.Options.contains("--copy");
  return values;
}

void RejectIssueOptions(const TSplitArguments& split, const std::string& command) {
  for (const auto& [name, value] : split.Options) {
    // FindOption cannot return null here, since SplitArguments stores only names it has found in
    // the table.
    if (FindOption(name)->IssueOnly) {
      throw EUsageError(name + " belongs to issue, not to " + command);
    }
  }
}

void ReadCommand(const TSplitArguments& split, TClientArguments& arguments) {
  if (split.Positional.empty()) {
    throw EUsageError("no command given (issue, read, erase or send)");
  }
  arguments.Command = split.Positional.front();
  // The empty check above keeps this subtraction from wrapping around.
  const std::size_t operands = split.Positional.size() - 1;
  if (arguments.Command == "issue" && operands == 0) {
    arguments.Issue = ReadIssueValues(split);
    return;
  }
  if ((arguments.Command == "read" || arguments.Command == "erase") && operands == 0) {
    RejectIssueOptions(split, arguments.Command);
    return;
  }
  if (arguments.Command == "send" && operands == 1) {
    RejectIssueOptions(split, arguments.Command);
    arguments.SendFile = split.Positional[1];
    return;
  }
  // From here on nothing matched; these tests only tell a known command with the wrong number of
  // operands from an unknown one.
  if (arguments.Command == "send") {
    throw EUsageError("send needs one FILE, or - for standard input");
  }
  if (arguments.Command == "issue" || arguments.Command == "read" || arguments.Command == "erase") {
    throw EUsageError(arguments.Command + " takes no operand");
  }
  throw EUsageError("unknown command " + arguments.Command);
}

}  // namespace

TClientArguments ParseArguments(const std::vector<std::string>& args) {
  const TSplitArguments split = SplitArguments(args);
  TClientArguments arguments;
  // Returning here leaves Command empty and the other values unchecked, so the caller must look at
  // Help first.
  if (split.Options.contains("--help") || split.Options.contains("-h")) {
    arguments.Help = true;
    return arguments;
  }
  if (const auto host = split.Options.find("--host"); host != split.Options.end()) {
    if (host->second.empty()) {
      throw EUsageError("--host must not be empty");
    }
    arguments.Host = host->second;
  }
  if (const auto source = split.Options.find("--source"); source != split.Options.end()) {
    if (!ParseIpv4(source->second)) {
      throw EUsageError("--source must be an IPv4 address of this machine, such as 127.0.0.2");
    }
    arguments.Source = source->second;
  }
  // The range check makes the narrowing to 16 bits lossless. The fallbacks here and for the
  // timeout repeat the defaults in TClientArguments and in the help text; change them together.
  arguments.Port = static_cast<std::uint16_t>(ReadNumberOption(split, "--port", 1, 65535, 8886));
  arguments.Timeout = std::chrono::seconds(ReadNumberOption(split, "--timeout", 1, 86400, 30));
  ReadCommand(split, arguments);
  return arguments;
}

// Options and defaults are repeated here by hand, so a change to OptionSpecs needs one here too.
// The raw string takes quotes and backslashes as they are, but a closing parenthesis directly
// before a double quote would end it.
std::string UsageText() {
  return R"(Usage: doorlock-client [--host H] [--port P] [--source A] [--timeout S] COMMAND ...

Sends one request to the door-lock service and prints its reply.

Commands:
  issue --building B --floor F --room R --checkin "Y-M-D H:M:S" --checkout "Y-M-D H:M:S"
        [--guest NAME] [--register ID] [--copy]
                 write a guest card for the room; --copy asks for a further card for the
                 same stay (it starts at the stay's first card when the service keeps rooms)
  read           read the number of the card on the encoder
  erase          erase the card on the encoder
  send FILE|-    send the bytes of FILE (or standard input) as the request; the 0x00
                 terminator is added

Options:
  --host H       service address (default 127.0.0.1)
  --port P       service port (default 8886)
  --source A     connect from this local IPv4 address (default: the system's choice); on
                 one machine, 127.0.0.2 and the like stand for other hosts
  --timeout S    give up when no reply has come after S seconds (default 30)
  -h, --help     show this text

Exit status: 0 for result code 200, 1 for result code 500, 2 when no reply came, the
reply was unreadable, or the command line was wrong.

Examples:
  doorlock-client issue --building 01 --floor 02 --room 08 \
      --checkin "2024-05-03 14:00:00" --checkout "2024-05-05 12:00:00" --guest "张三"
  doorlock-client issue --building 01 --floor 02 --room 08 \
      --checkin "2024-05-03 14:00:00" --checkout "2024-05-05 12:00:00" --copy
  doorlock-client read
  doorlock-client --host 192.168.1.20 --port 8886 erase
  doorlock-client --source 127.0.0.2 read
  echo -n '<DoorRequest type="ReadCard"/>' | doorlock-client send -
)";
}
