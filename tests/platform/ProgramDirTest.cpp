#include "platform/ProgramDir.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlaceDirectory, ResolvesEachPlaceAgainstTheProgramDirectory) {
  struct TCase {
    const char* ProgramDir;
    const char* Place;
    const char* Directory;
  };
  const TCase cases[] = {
      // A build keeps everything beside the executable, the path untouched.
      {"/home/u/门锁 dir/build/bin/", "", "/home/u/门锁 dir/build/bin/"},
      // The package's places, installed and unpacked under another root.
      {"/opt/doorlock/", "../../var/lib/doorlock/", "/var/lib/doorlock/"},
      {"/tmp/root x/opt/doorlock/", "../../var/log/doorlock/", "/tmp/root x/var/log/doorlock/"},
      {"/opt/doorlock/", "../../var/lib/doorlock", "/var/lib/doorlock/"},
      {"/opt/doorlock/", "/srv/doorlock/", "/srv/doorlock/"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PlaceDirectory(c.ProgramDir, c.Place), c.Directory) << c.ProgramDir << c.Place;
  }
}
