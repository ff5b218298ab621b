/*
 * Runs one command of the simulator's tool: Run settles the state file, checks the command line
 * and hands a store to the method for that command. Methods that change the state lock
 * exclusively, load, modify, save and only then report, the same order the library's calls follow,
 * so the tool and a running program can share the file. Results go to Out_, problems to Err_, and
 * the number a command method returns becomes the exit status.
 */
#include "sim/SimToolUnit.h"

#include <cstdlib>
#include <exception>
#include <ostream>
#include <utility>

#include "platform/AnsiText.h"
#include "sim/SimStoreUnit.h"
#include "sim/SimText.h"

namespace {

// The statuses, defaults and exit codes are written out by hand here, so a change to the code
// behind them has to be repeated in this text.
const char HelpText[] =
    R"(Usage: v9rf-sim [--state FILE] COMMAND
       v9rf-sim --help

Controls the card encoder simulator. libV9rf.so, built beside this tool, stands in for the
encoder maker's library: the door-lock program loads it as it would load the real one, so a
front-desk system can issue, read and erase guest cards without hardware. The library keeps the
encoder's state in one file; this tool shows and changes that file, also while the program runs.
The next library call sees the change.

Commands:
  status           show the encoder connection, the card in the slot and what is written on it
  insert [SERIAL]  put a blank card into the slot, replacing any card there. SERIAL is the card's
                   number as 8 hexadecimal digits (the number a read returns); default: the
                   serial after the one inserted last
  remove           take the card out of the slot
  unplug           disconnect the encoder
  plug             connect it again
  protect          make the card in the slot refuse writes (status -4; it keeps what it
                   carries); "unprotect" undoes it, and a card inserted later is writable

Options:
  --state FILE     the state file. Default: $V9RF_SIM_STATE when set, else V9rfSim.state
                   beside this tool, where libV9rf.so looks for it too
  --help           show this text

A missing state file means: encoder connected, a blank card with serial 00000001 in the slot.
Beside the state file lie its lock file (FILE.lock) and V9rfSim.journal, which gets one line
per library call with the arguments the program passed.

What the library answers (the status of each call):
   0  done; a read returns the card information text, the serial at its characters 33 to 40
  -1  the encoder is unplugged
  -2  no usable card: the slot is empty, or a read finds a blank or erased card or a card
      written for another hotel number (a freshly inserted card reads -2 until one is issued)
  -3  the simulator could not read or write its state file
  -4  a write to a protected card was refused

Examples:
  v9rf-sim status                  what the program would find now
  v9rf-sim insert 0000ABCD         a fresh card; issue a card from the front desk, and the
                                   reply's card number is 43981
  v9rf-sim remove                  the next issue, read or erase fails: no card
  v9rf-sim unplug                  ... fails: encoder not connected; "plug" undoes it
  V9RF_SIM_STATE=/tmp/enc.state v9rf-sim insert 80000000
                                   another state file; the program reports this card's
                                   number as -2147483648 (a signed 32-bit number)

Exit status: 0 done, 1 the state file could not be read or written, 2 a usage error.
)";

// The option wins over V9RF_SIM_STATE, which wins over the fallback. An empty string counts as not
// given in both places, so setting the variable to nothing selects the default file.
std::string StatePathFor(const std::string& option, const std::string& fallback) {
  if (!option.empty()) {
    return option;
  }
  const char* configured = std::getenv("V9RF_SIM_STATE");
  return configured != nullptr && *configured != '\0' ? configured : fallback;
}

// Room and validity are converted to UTF-8 and their control characters escaped, so that a stray
// line break in a card's text cannot split the output. The two numbers are cast because a
// byte-sized integer would be printed as a character.
void PrintGuest(std::ostream& out, const TSimGuestData& guest) {
  out << "Hotel: " << guest.Hotel << "\n"
      << "Room: " << EscapeControls(AnsiToUtf8(guest.Room)) << "\n"
      << "Valid until: " << EscapeControls(AnsiToUtf8(guest.ValidityEnd)) << "\n"
      << "Sequence: " << static_cast<unsigned>(guest.Sequence) << "\n"
      << "Dead-lock override: " << static_cast<unsigned>(guest.LLock) << "\n";
}

}  // namespace

// The streams are held by reference and must outlive the tool.
TSimTool::TSimTool(std::ostream& out, std::ostream& err, std::string defaultStatePath)
    : Out_(out), Err_(err), DefaultStatePath_(std::move(defaultStatePath)) {}

int TSimTool::Run(const std::vector<std::string>& args) {
  // Help wins wherever it stands, before anything else is checked: "--state --help" prints the
  // help instead of taking "--help" as a file name.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      Help();
      return ExitDone;
    }
  }
  std::string stateOption;
  std::size_t next = 0;
  // The option is recognised only in front of the command; behind it, it counts as an operand, so
  // "status --state f" is a usage error.
  if (next < args.size() && args[next] == "--state") {
    // An empty name is refused here because StatePathFor would take it for no option and quietly
    // use another file.
    if (next + 1 >= args.size() || args[next + 1].empty()) {
      return Usage("--state needs a file name");
    }
    stateOption = args[next + 1];
    next += 2;
  }
  if (next >= args.size()) {
    return Usage("no command given");
  }
  const std::string command = args[next];
  // For "--state f insert 0000ABCD" next is 2, so the operands start at index 3 and hold just the
  // serial.
  const std::vector<std::string> operands(args.begin() + static_cast<long>(next) + 1, args.end());
  const TSimStore store(StatePathFor(stateOption, DefaultStatePath_));
  // Failures to lock, load or save arrive as exceptions and become ExitStateFailure; usage errors
  // are returned, not thrown.
  try {
    // Handled ahead of the others because it alone takes an operand, which the common check below
    // would refuse.
    if (command == "insert") {
      return Insert(store, operands);
    }
    if (command != "status" && command != "remove" && command != "unplug" && command != "plug" &&
        command != "protect" && command != "unprotect") {
      return Usage("unknown command \"" + command + "\"");
    }
    if (!operands.empty()) {
      return Usage("\"" + command + "\" takes no operand");
    }
    if (command == "status") {
      return Status(store);
    }
    if (command == "remove") {
      return Remove(store);
    }
    if (command == "protect" || command == "unprotect") {
      return SetProtected(store, command == "protect");
    }
    // Only plug and unplug are left here. A command added to the list above without its own branch
    // would end up unplugging the encoder.
    return SetConnected(store, command == "plug");
  } catch (const std::exception& error) {
    Err_ << "v9rf-sim: " << error.what() << "\n";
    return ExitStateFailure;
  }
}

// Returns ExitUsage so that a caller can report the problem and leave in one statement.
int TSimTool::Usage(const std::string& problem) {
  Err_ << "v9rf-sim: " << problem << "\n"
       << "Usage: v9rf-sim [--state FILE] status | insert [SERIAL] | remove | unplug | plug |\n"
       << "                protect | unprotect\n"
       << "Try \"v9rf-sim --help\".\n";
  return ExitUsage;
}

int TSimTool::Status(const TSimStore& store) {
  // A shared lock lets several readers run together but keeps writers out between the load and the
  // StateExists check. On POSIX a shared lock may hold nothing when the lock file is missing or
  // denied, so status does not need a writable directory.
  const TSimLock lock = store.Lock(TSimLock::TMode::Shared);
  const TSimState state = store.Load();
  Out_ << "State file: " << store.StatePath()
       << (store.StateExists() ? "" : " (not written yet: the defaults apply)") << "\n"
       << "Encoder: " << (state.Connected ? "connected" : "unplugged") << "\n";
  if (!state.Card) {
    Out_ << "Card: none\n";
  } else if (!state.Card->Guest) {
    Out_ << "Card: " << TSimState::SerialText(state.Card->Serial) << ", blank"
         << (state.Card->Protected ? ", refuses writes" : "") << "\n";
  } else {
    Out_ << "Card: " << TSimState::SerialText(state.Card->Serial) << ", guest card"
         << (state.Card->Protected ? ", refuses writes" : "") << "\n";
    PrintGuest(Out_, *state.Card->Guest);
  }
  Out_ << "Buzzer: " << state.BuzzerCount << " calls, last argument " << state.BuzzerLast << "\n"
       << "Journal: " << store.JournalPath() << "\n";
  return ExitDone;
}

int TSimTool::Insert(const TSimStore& store, const std::vector<std::string>& operands) {
  if (operands.size() > 1) {
    return Usage("\"insert\" takes at most one serial");
  }
  std::optional<std::uint32_t> serial;
  // The serial is checked before the lock is taken, so a bad one neither waits for other processes
  // nor touches the file.
  if (!operands.empty()) {
    serial = TSimState::ParseSerial(operands[0]);
    if (!serial) {
      return Usage("bad serial \"" + operands[0] + "\": give exactly 8 hexadecimal digits");
    }
  }
  // Held until the method returns. Were it released between Load and Save, a library call in
  // between would have its change overwritten.
  const TSimLock lock = store.Lock(TSimLock::TMode::Exclusive);
  TSimState state = store.Load();
  // Unsigned arithmetic: after FFFFFFFF comes 00000000.
  const std::uint32_t inserted = serial.value_or(state.LastSerial + 1u);
  state.Card = TSimCard{inserted, std::nullopt};
  // A serial given by hand counts too: after "insert 0000ABCD" a plain insert yields 0000ABCE.
  // Remove leaves LastSerial alone, so the numbering goes on after the slot was emptied.
  state.LastSerial = inserted;
  store.Save(state);
  Out_ << "Inserted a blank card, serial " << TSimState::SerialText(inserted) << ".\n";
  return ExitDone;
}

int TSimTool::Remove(const TSimStore& store) {
  const TSimLock lock = store.Lock(TSimLock::TMode::Exclusive);
  TSimState state = store.Load();
  // An empty slot already is the wanted result, so this counts as done and the file is not
  // written.
  if (!state.Card) {
    Out_ << "The slot was already empty.\n";
    return ExitDone;
  }
  // Copied first because reset destroys the card, and the message is printed only after the save
  // succeeded.
  const std::uint32_t removed = state.Card->Serial;
  state.Card.reset();
  store.Save(state);
  Out_ << "Removed card " << TSimState::SerialText(removed) << ".\n";
  return ExitDone;
}

// The card stays in the slot while the encoder is unplugged. The state is saved even if the
// connection was already as asked.
int TSimTool::SetConnected(const TSimStore& store, bool connected) {
  const TSimLock lock = store.Lock(TSimLock::TMode::Exclusive);
  TSimState state = store.Load();
  state.Connected = connected;
  store.Save(state);
  Out_ << (connected ? "Encoder connected.\n" : "Encoder unplugged.\n");
  return ExitDone;
}

int TSimTool::SetProtected(const TSimStore& store, bool isProtected) {
  const TSimLock lock = store.Lock(TSimLock::TMode::Exclusive);
  TSimState state = store.Load();
  // Protection is kept in the card, not in the slot, so without a card there is nowhere to store
  // it. Unlike in Remove, this is a failure.
  if (!state.Card) {
    Err_ << "v9rf-sim: the slot is empty: there is no card to " << (isProtected ? "" : "un")
         << "protect\n";
    return ExitStateFailure;
  }
  state.Card->Protected = isProtected;
  store.Save(state);
  Out_ << (isProtected ? "The card refuses writes.\n" : "The card can be written.\n");
  return ExitDone;
}

void TSimTool::Help() {
  Out_ << HelpText;
}
