#include "app/SetAdminPasswordUnit.h"

#include <termios.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <stdexcept>

#include "admin/PasswordHashUnit.h"
#include "admin/PasswordRuleUnit.h"
#include "app/ProgramUnit.h"
#include "platform/IniFile.h"
#include "platform/ProgramDir.h"
#include "platform/TextRules.h"
#include "store/LogFileUnit.h"

namespace {

constexpr const char* MismatchText = "您两次输入的密码不一致，请重新输入！";
constexpr const char* ChangedText = "管理员密码更改成功！";

// Echo off on standard input for as long as it lives, restored however the reading ends.
class TEchoOff {
 public:
  TEchoOff() {
    Saved_ = tcgetattr(STDIN_FILENO, &Old_) == 0;
    if (Saved_) {
      termios quiet = Old_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // Nothing typed is thrown away: an answer typed right after the prompt must count.
      tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet);
    }
  }
  ~TEchoOff() {
    if (Saved_) {
      tcsetattr(STDIN_FILENO, TCSADRAIN, &Old_);
    }
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  termios Old_{};
  bool Saved_ = false;
};

std::string Ask(const char* prompt) {
  std::string line;
  {
    // Off before the prompt shows, so that nothing typed after it is ever echoed.
    const TEchoOff quiet;
    std::cerr << prompt << std::flush;
    if (!std::getline(std::cin, line)) {
      std::cerr << '\n';
      throw std::runtime_error("no password entered");
    }
  }
  std::cerr << '\n';
  return std::string(TrimControl(line));
}

}  // namespace

std::string TSetAdminPassword::FromTerminal() {
  const std::string password = Ask("新管理员密码：");
  const std::string confirmation = Ask("新密码确认：");
  if (password != confirmation) {
    throw std::runtime_error(MismatchText);
  }
  return password;
}

std::string TSetAdminPassword::FromStream(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    throw std::runtime_error("no password on standard input (one line is read)");
  }
  return std::string(TrimControl(line));
}

void TSetAdminPassword::Check(std::string_view password, bool allowEmpty) {
  const std::string refusal = TPasswordRule::Refusal(password, allowEmpty);
  if (refusal.empty()) {
    return;
  }
  const char* hint = password.empty() ? "（确需空密码时加 --allow-empty）" : "";
  throw std::runtime_error(refusal + "：管理员密码未更改" + hint);
}

void TSetAdminPassword::Store(const std::string& settingsFile, std::string_view password) {
  TIniFile ini(settingsFile);
  ini.WriteString("SysOption", "Password", TPasswordHash::Make(password));
}

int RunSetAdminPassword(const TProgramPlaces& places, bool allowEmpty) {
  const TProgramPlaces resolved = ResolvePlaces(ProgramDirectory(), places);
  if (resolved.GroupShared) {
    // Run as root, a new Option.ini is still the group's and no one else's.
    ShareNewFilesWithGroup();
  }
  try {
    const std::string password = isatty(STDIN_FILENO) != 0
                                     ? TSetAdminPassword::FromTerminal()
                                     : TSetAdminPassword::FromStream(std::cin);
    TSetAdminPassword::Check(password, allowEmpty);
    TSetAdminPassword::Store(resolved.Settings + "Option.ini", password);
  } catch (const std::exception& error) {
    std::cerr << "doorlock: " << error.what() << '\n';
    return 1;
  }
  // The change goes into the day's log like every other administrator's act.
  StartupLogFile(resolved.Logs);
  WriteLog("管理员密码已用 doorlock --set-admin-password 更改");
  LogFile.reset();
  std::cout << ChangedText << "（正在运行的程序在下次启动时使用新密码）\n";
  return 0;
}
