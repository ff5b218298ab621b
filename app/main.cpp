#include <exception>
#include <iostream>

#include <string_view>

#include "app/CheckEncoderUnit.h"
#include "app/ProgramUnit.h"
#include "platform/ProgramDir.h"

// Where this build keeps its files, relative to the program directory. A build keeps everything
// beside the executable; the package's build is given the system's places for settings, data
// and logs, which the service's user and the operators share as members of one group.
#ifdef DOORLOCK_STATE_PLACE
const TProgramPlaces Places{DOORLOCK_STATE_PLACE, DOORLOCK_LOG_PLACE, DOORLOCK_STATE_PLACE, true};
#else
const TProgramPlaces Places{};
#endif

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string_view(argv[1]) == "--check-encoder") {
      return RunCheckEncoder(ResolvePlaces(ProgramDirectory(), Places));
    }
    return RunProgram(Places);
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
    return 1;
  }
}
