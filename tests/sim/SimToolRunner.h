#pragma once

#include <string>
#include <vector>

// What one run of a built program printed and returned.
struct TToolRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs the program with the arguments (no shell involved in their meaning), capturing its output
// in files of workDir. envArgs go to env(1) first: "NAME=value" sets, "-u", "NAME" removes.
TToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir, const std::vector<std::string>& envArgs = {});

// The built v9rf-sim.
std::string SimToolPath();
