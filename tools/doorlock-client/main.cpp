// doorlock-client: sends one door-lock request and prints the reply's fields.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/doorlock-client/ClientArguments.h"
#include "tools/doorlock-client/ClientExchange.h"
#include "tools/doorlock-client/ClientReply.h"
#include "tools/doorlock-client/ClientRequest.h"

namespace {

constexpr int ExitSucceeded = 0;
constexpr int ExitFailed = 1;
// Also covers usage errors, unreadable files and unknown result codes, so that 1 comes only from
// result code 500.
constexpr int ExitNoReply = 2;

// Returns nullopt only when the file cannot be opened; standard input has no such check.
std::optional<std::string> ReadRawRequest(const std::string& fileName) {
  std::ostringstream bytes;
  if (fileName == "-") {
    bytes << std::cin.rdbuf();
    return bytes.str();
  }
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  // An empty file sets the stream's fail bit, yet str() still gives an empty string, so the
  // request is then just the terminator.
  bytes << file.rdbuf();
  return bytes.str();
}

// Whatever is not issue or read becomes erase. This relies on ReadCommand refusing unknown
// commands and on Run handling send itself.
std::string RequestText(const TClientArguments& arguments) {
  if (arguments.Command == "issue") {
    return IssueRequestText(arguments.Issue);
  }
  if (arguments.Command == "read") {
    return ReadRequestText();
  }
  return EraseRequestText();
}

int ReportReply(const std::string& bytes) {
  const std::optional<TClientReply> reply = ParseReply(bytes);
  if (!reply) {
    std::cerr << "doorlock-client: the reply is not a door-lock reply:\n" << bytes << '\n';
    return ExitNoReply;
  }
  std::cout << "ResultCode:    " << reply->ResultCode << '\n'
            << "ResultMessage: " << reply->ResultMessage << '\n'
            << "CardNo:        " << reply->CardNo << '\n';
  // The code is compared as text, so "0200" would count as unknown. The fields have been printed
  // by then in either case.
  if (reply->ResultCode == "200") {
    return ExitSucceeded;
  }
  if (reply->ResultCode == "500") {
    return ExitFailed;
  }
  std::cerr << "doorlock-client: unknown result code\n";
  return ExitNoReply;
}

// The request is complete before the exchange starts, so an unreadable file is reported without
// connecting.
int Run(const TClientArguments& arguments) {
  std::string request;
  if (arguments.Command == "send") {
    const std::optional<std::string> raw = ReadRawRequest(arguments.SendFile);
    if (!raw) {
      std::cerr << "doorlock-client: cannot read " << arguments.SendFile << '\n';
      return ExitNoReply;
    }
    request = *raw;
  } else {
    request = RequestText(arguments);
  }
  const TExchangeResult result =
      Exchange(arguments.Host, arguments.Port, request, arguments.Timeout, arguments.Source);
  if (!result.Replied) {
    std::cerr << "doorlock-client: no reply: " << result.Problem << '\n';
    return ExitNoReply;
  }
  return ReportReply(result.Reply);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  TClientArguments arguments;
  try {
    arguments = ParseArguments(args);
  } catch (const EUsageError& error) {
    std::cerr << "doorlock-client: " << error.what() << "\nTry 'doorlock-client --help'.\n";
    return ExitNoReply;
  }
  // Must come before Run: with Help set, Command is empty and would be taken for erase.
  if (arguments.Help) {
    std::cout << UsageText();
    return ExitSucceeded;
  }
  // Catches what TExchange does not turn into a Problem, such as running out of memory.
  try {
    return Run(arguments);
  } catch (const std::exception& error) {
    std::cerr << "doorlock-client: " << error.what() << '\n';
    return ExitNoReply;
  }
}
