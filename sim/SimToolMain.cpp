// v9rf-sim: shows and changes the encoder simulator's state.

#include <iostream>
#include <string>
#include <vector>

#include "platform/ProgramDir.h"
#include "sim/SimToolUnit.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  TSimTool tool(std::cout, std::cerr, ProgramDirectory() + "V9rfSim.state");
  return tool.Run(args);
}
