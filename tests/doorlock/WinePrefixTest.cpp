#include "doorlock/WinePrefixUnit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

// What Prepare says for `prefix`, asked by a user without root's rights: root may write anywhere.
std::string ReasonAsAnOrdinaryUser(const std::string& prefix) {
  int channel[2];
  if (pipe(channel) != 0) {
    return "pipe failed";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(1);
    }
    std::string reason;
    TWinePrefix wine(prefix, "/usr/lib/wine/");
    wine.Prepare(reason);
    const ssize_t written = write(channel[1], reason.data(), reason.size());
    _exit(written == static_cast<ssize_t>(reason.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string reason;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    reason.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return reason;
}

}  // namespace

TEST(WinePrefixTest, PrefixThatCannotBeMadeSaysWhyItsDirectoryCouldNotBeMade) {
  const TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string locked = dir.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  const std::string prefix = locked + "/wine/";

  // The directory is missing because making it was refused, not because it is missing.
  EXPECT_EQ(ReasonAsAnOrdinaryUser(prefix),
            "无法创建 Wine 目录 " + prefix + "：" + std::strerror(EACCES));
}
