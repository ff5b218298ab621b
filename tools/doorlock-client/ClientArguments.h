#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/doorlock-client/ClientRequest.h"

// A command line that does not make a request; the message says what is wrong.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TClientArguments {
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 8886;
  std::string Source;  // the local address to connect from; empty: the system's choice
  std::chrono::seconds Timeout{30};
  bool Help = false;
  std::string Command;   // "issue", "read", "erase" or "send"
  TIssueValues Issue;    // issue only
  std::string SendFile;  // send only; "-" is standard input
};

// The arguments after the program name. Throws EUsageError.
TClientArguments ParseArguments(const std::vector<std::string>& args);

// The --help text, examples included.
std::string UsageText();
