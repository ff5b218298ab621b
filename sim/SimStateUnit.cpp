/*
 * Turns the state file's text into a TSimState and back. Parse first splits the text into a map
 * from known key to raw value and line number, then reads the fields from that map, each through a
 * parser that gives nullopt for a bad value, which becomes a TSimStateError. A missing key leaves
 * the field's default, so an empty text gives the default state. Format writes what Parse reads
 * back, so the two must keep to the same keys and escapes.
 */
#include "sim/SimStateUnit.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "sim/SimSystem.h"
#include "sim/SimText.h"

namespace {

// Takes the whole text or nothing: from_chars stops at the first character it cannot use, so "12x"
// fails on ptr, while "256" for a std::uint8_t fails on error. Leading blanks and a plus sign are
// refused too.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseFlag(std::string_view text) {
  if (text == "1") {
    return true;
  }
  if (text == "0") {
    return false;
  }
  return std::nullopt;
}

// The values of one state file by key, with the line each came from for error messages.
struct TStateLines {
  std::map<std::string, std::pair<std::string, int>> Values;

  bool Has(const std::string& key) const { return Values.count(key) != 0; }

  // The key must be in Values, or at() throws std::out_of_range instead; Read checks that first.
  [[noreturn]] void Fail(const std::string& key, const char* expected) const {
    const auto& [value, line] = Values.at(key);
    throw TSimStateError("line " + std::to_string(line) + ": " + key + "=" + value + " (expected " +
                         expected + ")");
  }

  template <typename T>
  void Read(const std::string& key, T& field, std::optional<T> (*parse)(std::string_view),
            const char* expected) const {
    if (!Has(key)) {
      return;
    }
    const auto value = parse(Values.at(key).first);
    if (!value) {
      Fail(key, expected);
    }
    field = *value;
  }

  void ReadText(const std::string& key, std::string& field) const {
    Read<std::string>(key, field, UnescapeBytes, "printable text with \\\\ and \\xNN escapes");
  }
};

const char* const KnownKeys[] = {
    "connected", "card", "serial",      "content",      "hotel",       "seq",      "llock",
    "end",       "room", "last_serial", "buzzer_count", "buzzer_last", "protected"};

bool IsKnownKey(const std::string& key) {
  for (const char* known : KnownKeys) {
    if (key == known) {
      return true;
    }
  }
  return false;
}

TStateLines SplitLines(std::string_view text) {
  TStateLines lines;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final LF the rest is the last line, and emptying text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines and comments are skipped, so the number matches the file.
    ++number;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::string key(line.substr(0, equals));
    // Keys match exactly: a blank before the equals sign makes the setting unknown.
    if (equals == std::string_view::npos || !IsKnownKey(key)) {
      throw TSimStateError("line " + std::to_string(number) + ": unknown setting \"" +
                           std::string(line) + "\"");
    }
    // A repeated key replaces the earlier value and its line number, so only the last one is
    // parsed. The value starts after the first equals sign and may hold more of them.
    lines.Values[key] = {std::string(line.substr(equals + 1)), number};
  }
  return lines;
}

std::optional<bool> ParseCardPresence(std::string_view text) {
  if (text == "present") {
    return true;
  }
  if (text == "none") {
    return false;
  }
  return std::nullopt;
}

std::optional<bool> ParseContentIsGuest(std::string_view text) {
  if (text == "guest") {
    return true;
  }
  if (text == "blank") {
    return false;
  }
  return std::nullopt;
}

TSimGuestData ReadGuest(const TStateLines& lines) {
  TSimGuestData guest;
  lines.Read<std::int32_t>("hotel", guest.Hotel, ParseNumber<std::int32_t>,
                           "a signed 32-bit decimal number");
  lines.Read<std::uint8_t>("seq", guest.Sequence, ParseNumber<std::uint8_t>, "0 to 255");
  lines.Read<std::uint8_t>("llock", guest.LLock, ParseNumber<std::uint8_t>, "0 to 255");
  lines.ReadText("end", guest.ValidityEnd);
  lines.ReadText("room", guest.Room);
  return guest;
}

std::string Line(const char* key, const std::string& value) {
  return std::string(key) + "=" + value + "\n";
}

}  // namespace

TSimState TSimState::Parse(std::string_view text) {
  const TStateLines lines = SplitLines(text);
  TSimState state;
  lines.Read<bool>("connected", state.Connected, ParseFlag, "0 or 1");
  bool present = true;
  lines.Read<bool>("card", present, ParseCardPresence, "present or none");
  lines.Read<std::uint32_t>("last_serial", state.LastSerial, ParseSerial, "8 hexadecimal digits");
  lines.Read<std::uint64_t>("buzzer_count", state.BuzzerCount, ParseNumber<std::uint64_t>,
                            "a count");
  lines.Read<std::int32_t>("buzzer_last", state.BuzzerLast, ParseNumber<std::int32_t>,
                           "a signed 32-bit decimal number");
  // With card=none the card's own settings are left unparsed. The reset is needed because a new
  // TSimState starts with a card.
  if (!present) {
    state.Card.reset();
    return state;
  }
  TSimCard card;
  lines.Read<std::uint32_t>("serial", card.Serial, ParseSerial, "8 hexadecimal digits");
  // Guest settings count only with content=guest; without it the card is blank whatever else the
  // text holds.
  bool guest = false;
  lines.Read<bool>("content", guest, ParseContentIsGuest, "blank or guest");
  lines.Read<bool>("protected", card.Protected, ParseFlag, "0 or 1");
  if (guest) {
    card.Guest = ReadGuest(lines);
  }
  state.Card = card;
  return state;
}

std::string TSimState::Format() const {
  std::string text =
      "# Encoder simulator state: v9rf-sim changes it, sim/README.md describes it.\n";
  text += Line("connected", Connected ? "1" : "0");
  text += Line("card", Card ? "present" : "none");
  if (Card) {
    text += Line("serial", SerialText(Card->Serial));
    text += Line("content", Card->Guest ? "guest" : "blank");
    // Written only when set, as Parse takes a missing key for false.
    if (Card->Protected) {
      text += Line("protected", "1");
    }
  }
  if (Card && Card->Guest) {
    const TSimGuestData& guest = *Card->Guest;
    text += Line("hotel", std::to_string(guest.Hotel));
    text += Line("seq", std::to_string(guest.Sequence));
    text += Line("llock", std::to_string(guest.LLock));
    text += Line("end", EscapeBytes(guest.ValidityEnd));
    text += Line("room", EscapeBytes(guest.Room));
    // Parse skips this line as a comment. A raw LF in the room would end it early and leave the
    // rest to be read as a setting, so control characters are escaped.
    text += "# room as text: " + EscapeControls(SimSystem::GbkToUtf8(guest.Room)) + "\n";
  }
  text += Line("last_serial", SerialText(LastSerial));
  text += Line("buzzer_count", std::to_string(BuzzerCount));
  text += Line("buzzer_last", std::to_string(BuzzerLast));
  return text;
}

std::string TSimState::SerialText(std::uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
  return text;
}

std::optional<std::uint32_t> TSimState::ParseSerial(std::string_view text) {
  // Eight digits fit 32 bits, so the conversion cannot overflow. "0x000001" has the right length
  // but is refused, because reading stops at the x.
  if (text.size() != 8) {
    return std::nullopt;
  }
  std::uint32_t serial = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), serial, 16);
  if (error != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return serial;
}
