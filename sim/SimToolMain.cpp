// v9rf-sim: shows and changes the encoder simulator's state.

#include <iostream>
#include <string>
#include <vector>

#include "platform/ProgramDir.h"
#include "sim/SimToolUnit.h"

// The state's place relative to the tool's directory, as for the library beside it. The package's
// build shares the state with the program's group, like the program's own files.
#ifdef V9RF_SIM_STATE_PLACE
constexpr const char* StatePlace = V9RF_SIM_STATE_PLACE;
constexpr bool GroupShared = true;
#else
constexpr const char* StatePlace = "";
constexpr bool GroupShared = false;
#endif

int main(int argc, char** argv) {
  if (GroupShared) {
    ShareNewFilesWithGroup();
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  TSimTool tool(std::cout, std::cerr,
                PlaceDirectory(ProgramDirectory(), StatePlace) + "V9rfSim.state");
  return tool.Run(args);
}
