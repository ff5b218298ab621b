#include <exception>
#include <iostream>

#include "app/CommandLineUnit.h"
#include "app/ProgramUnit.h"

// Where this build keeps its files, relative to the program directory. A build keeps everything
// beside the executable; the package's build is given the system's places for settings, data
// and logs, which the service's user and the operators share as members of one group, and uses
// the encoder simulator only where Option.ini names it.
#ifdef DOORLOCK_STATE_PLACE
const TProgramPlaces Places{DOORLOCK_STATE_PLACE, DOORLOCK_LOG_PLACE, DOORLOCK_STATE_PLACE, true,
                            true};
#else
const TProgramPlaces Places{};
#endif

int main(int argc, char** argv) {
  try {
    return RunCommandLine(argc, argv, Places);
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
    return 1;
  }
}
