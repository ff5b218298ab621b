#include <exception>
#include <iostream>

#include "app/ProgramUnit.h"

int main() {
  try {
    return RunProgram();
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << std::endl;
    return 1;
  }
}
