#pragma once

#include <chrono>
#include <memory>
#include <string>

class TV9rfLibrary;

// Which encoder library the program drives, as [DoorlockOption] of Option.ini says at start:
// EncoderLibrary empty is libV9rf.so beside the program or on the loader's path; a path ending in
// ".dll" (either case) is that Windows DLL through the encoder host under Wine; any other path is
// a shared object loaded in process. EncoderCallTimeoutSeconds bounds the host's calls of one
// request, and the read-back of a card on its own; WineDirectory holds Wine's loaders; WinePrefix
// names Wine's prefix.
class TEncoderLibrary {
 public:
  enum class TKind { Default, SharedObject, WindowsDll };

  static constexpr int DefaultCallTimeoutSeconds = 20;
  // The least EncoderCallTimeoutSeconds a start takes: a card's read-back waits two seconds before
  // its call, and a host restarted within a request needs its own second or two under Wine.
  static constexpr int MinCallTimeoutSeconds = 5;
  static constexpr const char* DefaultWineDirectory = "/usr/lib/wine/";

  // Reads the settings of `settingsFile`; a relative path is taken from the file's directory.
  // `dataDir` (ending in "/") holds the prefix unless a setting names one.
  static TEncoderLibrary Read(const std::string& settingsFile, const std::string& dataDir);

  // The library to drive. `startError` gets what keeps the library from ever working, for the
  // start's messages: with SimulatorByNameOnly, also the simulator found in the default places
  // (tried once here).
  std::unique_ptr<TV9rfLibrary> Make(const std::string& programDir, std::string& startError) const;
  // What keeps a library named by path from ever working, found without loading it: a file that
  // is missing, a Windows DLL that is no PE DLL or has no Wine of its bitness. Empty when none.
  std::string PathProblem() const;

  TKind Kind = TKind::Default;
  std::string Path;  // absolute; empty for the default
  std::chrono::seconds CallTimeout{DefaultCallTimeoutSeconds};
  // EncoderCallTimeoutSeconds below MinCallTimeoutSeconds for a Windows DLL, which a start refuses;
  // empty when not.
  std::string CallTimeoutProblem;
  std::string WineDirectory = DefaultWineDirectory;
  std::string WinePrefix;  // ends in "/"
  // An installed program, often a service with no screen for a notice, never takes the simulator
  // for the maker's library: the default places' library is refused when it is the simulator,
  // which is used only when EncoderLibrary names it.
  bool SimulatorByNameOnly = false;
};
