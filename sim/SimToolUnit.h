#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class TSimStore;

// v9rf-sim: the command line that changes and shows the simulator's state.
class TSimTool {
 public:
  static constexpr int ExitDone = 0;
  static constexpr int ExitStateFailure = 1;
  static constexpr int ExitUsage = 2;

  // defaultStatePath applies without --state and without V9RF_SIM_STATE.
  TSimTool(std::ostream& out, std::ostream& err, std::string defaultStatePath);

  // args: the command line without the program name. Returns the exit status.
  int Run(const std::vector<std::string>& args);

 private:
  int Usage(const std::string& problem);
  int Status(const TSimStore& store);
  int Insert(const TSimStore& store, const std::vector<std::string>& operands);
  int Remove(const TSimStore& store);
  int SetConnected(const TSimStore& store, bool connected);
  int SetProtected(const TSimStore& store, bool isProtected);
  void Help();

  std::ostream& Out_;
  std::ostream& Err_;
  std::string DefaultStatePath_;
};
