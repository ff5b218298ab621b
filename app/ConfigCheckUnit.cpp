/*
 * Checks Option.ini without starting the server and prints what it finds. TConfigCheck holds the
 * file in two forms: Ini gives the raw text and line numbers, while Option and SysOption hold what
 * the program takes from it. Run passes the object to each rule in turn, and the rules compare the
 * two forms and append problems to one shared list. Report prints that list and derives the exit
 * status from it, so it has to come after Run. Errors mean that a start would stop; warnings leave
 * the status at 0.
 */
#include "app/ConfigCheckUnit.h"

#include <unistd.h>

#include <ostream>
#include <utility>

#include "admin/PasswordHashUnit.h"
#include "app/ProgramUnit.h"
#include "app/ServerSettingsUnit.h"
#include "doorlock/EncoderLibraryUnit.h"
#include "platform/FileSystem.h"
#include "platform/IntegerText.h"
#include "platform/ProgramDir.h"
#include "platform/TextRules.h"
#include "store/PgConnectionUnit.h"

namespace {

constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr int FirstUnprivilegedPort = 1024;

// The integer and Boolean keys, with what the loaded object took for each: a value that does not
// read is taken as its default without a word.
struct TNumberKey {
  const char* Section;
  const char* Key;
  // Booleans are held as 1 or 0, so one message format serves both kinds of key.
  std::int64_t Loaded;
};

std::vector<TNumberKey> NumberKeys(const TConfigCheck& check) {
  const TSysOption& sys = check.SysOption;
  const TOption& option = check.Option;
  return {
      {SysSection, "DoorlockPortNo", sys.DoorlockPortNo},
      {SysSection, "PolicePortNo", sys.PolicePortNo},
      {SysSection, "MemberPortNo", sys.MemberPortNo},
      {SysSection, "ScanPortNo", sys.ScanPortNo},
      {SysSection, "MaxConnectionsPerClient", sys.MaxConnectionsPerClient},
      {SysSection, "MaxRequestsPerClientPerSecond", sys.MaxRequestsPerClientPerSecond},
      {SysSection, "MaxPendingRequestKB", sys.MaxPendingRequestKB},
      {SysSection, "MaxWaitingRequestsPerClient", sys.MaxWaitingRequestsPerClient},
      {SysSection, "MaxDailyLogMB", sys.MaxDailyLogMB},
      {DoorlockSection, "DelayMinutes", sys.DelayMinutes},
      {DoorlockSection, "DelayMinutes2", sys.DelayMinutes2},
      {DoorlockSection, "UseNativeDoorlockDb", sys.UseNativeDoorlockDb ? 1 : 0},
      {DoorlockSection, "SaveDoorlockRecord", sys.SaveDoorlockRecord ? 1 : 0},
      {DoorlockSection, "CurrentCardNo", option.CurrentCardNo},
      {DoorlockSection, "LLock", option.LLock ? 1 : 0},
  };
}

// The server's settings, as its start reads them: an error here stops the start.
void CheckServer(TConfigCheck& check) {
  const TSysOption& sys = check.SysOption;
  // Turns an ESettingError into a problem in the list. Each setting is read under its own guard,
  // so a bad port does not hide a bad address in the same run; other exceptions pass through.
  const auto guarded = [&check](const auto& read) {
    try {
      read();
    } catch (const ESettingError& error) {
      check.Error(SysSection, error.Key(), error.what());
    }
  };
  guarded([&] {
    const std::uint16_t port = TServerSettings::Port(sys);
    // Port 0 is below 1024 too, so it is tested first and gets only its own warning. Port 80 warns
    // unless the check is run by root; port 5000 gives nothing.
    if (port == 0) {
      check.Warning(SysSection, "DoorlockPortNo",
                    "端口0：每次启动由系统任选一个端口，前台客户端无法知道连接哪个端口");
    } else if (port < FirstUnprivilegedPort && geteuid() != 0) {
      check.Warning(SysSection, "DoorlockPortNo",
                    "端口" + std::to_string(port) + "低于1024，只有root才能监听，服务将无法启动");
    }
  });
  guarded([&] {
    // Called for its exception alone. When it throws, the warning below is skipped and the address
    // is reported once, as an error.
    TServerSettings::ListenAddress(sys);
    const std::string warning = TServerSettings::ListenAddressWarning(sys);
    if (!warning.empty()) {
      check.Warning(SysSection, "ListenAddress", warning);
    }
  });
  guarded([&] { TServerSettings::AllowedClients(sys); });
  // A security setting where the reader never looks stops a start: the file says one thing and
  // the server would do another.
  for (const TIniUnreadLine& line : sys.UnreadSecurityLines()) {
    check.ErrorAt(line.Section, line.Key, line.Line, TSysOption::UnreadLineText(line));
  }
}

// What the program takes from the file as a whole: a file that a start reads nothing from, or
// reads as other text than it was saved in, serves with settings no one chose.
void CheckFileText(TConfigCheck& check) {
  // Report mentions a missing file itself, so the warnings about its content would add nothing.
  if (!check.FileExists()) {
    return;
  }
  if (check.Ini.HasByteOrderMark()) {
    check.WarningAt(1,
                    "文件以UTF-8的字节顺序标记开头（程序跳过它）：Option.ini按GBK读取，"
                    "其中的中文会读错；请以GBK（ANSI）编码保存");
  }
  // One of the two sections is enough, since either gives the program something to read.
  if (!check.Ini.HasSection(SysSection) && !check.Ini.HasSection(DoorlockSection)) {
    check.WarningAt(std::nullopt,
                    "文件中没有[SysOption]或[DoorlockOption]节：程序从中读不到任何设置，"
                    "每项设置都取默认值");
  }
}

// An empty allow-list serves every host that reaches the port; the start says so in its log.
void CheckAllowList(TConfigCheck& check) {
  // Trimmed first, so a value made of blanks counts as empty.
  if (TrimControl(check.SysOption.AllowedClients).empty()) {
    check.Warning(SysSection, "AllowedClients",
                  "AllowedClients 为空：任何主机都可以请求发卡（用逗号分隔的地址或网段限定前台"
                  "客户端）");
  }
}

void CheckNumbers(TConfigCheck& check) {
  for (const TNumberKey& key : NumberKeys(check)) {
    // A key that is not in the file takes its default by design and gets no warning.
    if (!check.Ini.KeyLineNumber(key.Section, key.Key)) {
      continue;
    }
    const std::string text = check.Ini.ReadString(key.Section, key.Key, "");
    const auto number = ParseIntegerText(text);
    if (!number) {
      // The default is printed from the loaded value, so no second table of defaults has to be
      // kept in step with the loader.
      check.Warning(
          key.Section, key.Key,
          "\"" + text + "\"不是有效的整数，按默认值" + std::to_string(key.Loaded) + "处理");
    } else if (*number < 1 && key.Loaded >= 1) {
      // The limits per client: a value below 1 takes the default.
      check.Warning(key.Section, key.Key,
                    "\"" + text + "\"小于1，按默认值" + std::to_string(key.Loaded) + "处理");
    }
  }
}

void CheckEncoderSettings(TConfigCheck& check) {
  // Tests the loaded text and not the key's presence, so a default that is not a number would be
  // reported as well.
  if (!ParseIntegerText(check.Option.HotelId)) {
    check.Warning(DoorlockSection, "HotelId",
                  "酒店代码\"" + check.Option.HotelId + "\"不是数字，每次发卡都会失败");
  }
  // Reads the encoder's settings from the file again, as they are not part of Option or SysOption
  // here.
  const TEncoderLibrary choice = TEncoderLibrary::Read(check.FileName(), check.DataDir);
  if (!choice.CallTimeoutProblem.empty()) {
    check.Error(DoorlockSection, "EncoderCallTimeoutSeconds", choice.CallTimeoutProblem);
  }
  // The start goes on without a usable library; every card then fails.
  if (const std::string problem = choice.PathProblem(); !problem.empty()) {
    check.Warning(DoorlockSection, "EncoderLibrary", problem + "；每次发卡都会失败");
  }
}

void CheckRecordStore(TConfigCheck& check) {
  const std::string url(TrimControl(check.Ini.ReadString(DoorlockSection, "RecordStoreUrl", "")));
  if (!url.empty()) {
    // CheckServerUrl reports a bad address by throwing; catching it here lets the remaining rules
    // run.
    try {
      CheckServerUrl(url);
    } catch (const std::exception& error) {
      check.Warning(DoorlockSection, "RecordStoreUrl",
                    std::string(error.what()) +
                        "；启动后发卡记录只保存在本机的Client.mdb中，不送往记录服务器");
    }
    // With an address set, good or bad, the test for Client.mdb below is skipped.
    return;
  }
  const bool used = check.SysOption.UseNativeDoorlockDb || check.SysOption.SaveDoorlockRecord;
  if (used && !FileExists(check.DataDir + "Client.mdb")) {
    check.Warning(
        DoorlockSection,
        check.SysOption.UseNativeDoorlockDb ? "UseNativeDoorlockDb" : "SaveDoorlockRecord",
        check.DataDir + "Client.mdb 不存在（用 doorlock-db create 创建）");
  }
}

void CheckPassword(TConfigCheck& check) {
  const std::string& stored = check.SysOption.Password;
  // Speaks up only when the file has a Password line; without one there is no stored text to
  // complain about. A default password written in plain text gets this warning and the next one.
  if (check.Ini.KeyLineNumber(SysSection, "Password") && !TPasswordHash::IsHash(stored)) {
    check.Warning(SysSection, "Password",
                  "管理员密码以明文保存：下次启动时改为散列保存（或用 doorlock "
                  "--set-admin-password 设置新密码）");
  }
  if (TPasswordHash::IsDefault(stored)) {
    check.Warning(SysSection, "Password",
                  "管理员密码仍是默认密码，请更改（doorlock --set-admin-password）");
  }
}

// An empty password opens the options and the window's close to anyone at the desk.
void CheckEmptyPassword(TConfigCheck& check) {
  const std::string& stored = check.SysOption.Password;
  // Goes through Verify because the hash of an empty password is itself a long string, which a
  // plain test for emptiness would miss.
  if (TPasswordHash::Verify(stored, "")) {
    check.Warning(SysSection, "Password",
                  "管理员密码为空，任何人都能打开设置和关闭窗口，请设置密码（doorlock "
                  "--set-admin-password）");
  }
}

const char* SeverityText(TConfigProblem::TSeverity severity) {
  return severity == TConfigProblem::TSeverity::Error ? "error" : "warning";
}

}  // namespace

std::vector<TConfigCheck::TRule> TConfigCheck::Rules() {
  // The order here is the order of the printed problems, as each rule appends to the same list.
  return {CheckFileText,        CheckServer,      CheckAllowList, CheckNumbers,
          CheckEncoderSettings, CheckRecordStore, CheckPassword,  CheckEmptyPassword};
}

TConfigCheck::TConfigCheck(const TProgramPlaces& places)
    : DataDir(places.Data),
      Ini(places.Settings + "Option.ini"),
      Option(places.Settings + "Option.ini"),
      SysOption(places.Settings + "Option.ini") {
  // The leading :: picks the global function; without it the name would find the class's own
  // FileExists, which takes no argument.
  FileExists_ = ::FileExists(Ini.FileName());
  Option.Load();
  SysOption.Load();
}

void TConfigCheck::Run(const std::vector<TRule>& rules) {
  // Every rule runs, whatever the earlier ones found, so one check can list all the problems at
  // once.
  for (const TRule& rule : rules) {
    rule(*this);
  }
}

void TConfigCheck::Error(const std::string& section, const std::string& key,
                         const std::string& message) {
  Add(TConfigProblem::TSeverity::Error, section, key, message);
}

void TConfigCheck::Warning(const std::string& section, const std::string& key,
                           const std::string& message) {
  Add(TConfigProblem::TSeverity::Warning, section, key, message);
}

void TConfigCheck::ErrorAt(const std::string& section, const std::string& key, std::size_t line,
                           const std::string& message) {
  // Takes the line from the caller instead of looking it up by key, as the unread lines bring
  // their own numbers.
  Problems_.push_back(
      TConfigProblem{TConfigProblem::TSeverity::Error, section, key, line, message});
}

void TConfigCheck::WarningAt(std::optional<std::size_t> line, const std::string& message) {
  // Section and key stay empty, which makes Report leave out the "[section] key" part.
  Problems_.push_back(TConfigProblem{TConfigProblem::TSeverity::Warning, "", "", line, message});
}

void TConfigCheck::Add(TConfigProblem::TSeverity severity, const std::string& section,
                       const std::string& key, const std::string& message) {
  // A key that is not in the file has no line number, and Report then prints the problem without
  // one.
  Problems_.push_back(
      TConfigProblem{severity, section, key, Ini.KeyLineNumber(section, key), message});
}

bool TConfigCheck::StopsStart() const {
  for (const TConfigProblem& problem : Problems_) {
    if (problem.Severity == TConfigProblem::TSeverity::Error) {
      return true;
    }
  }
  return false;
}

int TConfigCheck::Report(std::ostream& out) const {
  // A missing file is a note and not a problem in the list, so by itself it does not change the
  // exit status.
  if (!FileExists_) {
    out << FileName() << ": not found; every setting takes its default\n";
  }
  for (const TConfigProblem& problem : Problems_) {
    // Builds lines such as "Option.ini:12: error: [SysOption] DoorlockPortNo: ...", with the
    // file's full name in front.
    out << FileName();
    if (problem.Line) {
      out << ':' << *problem.Line;
    }
    out << ": " << SeverityText(problem.Severity) << ": ";
    if (!problem.Key.empty()) {
      out << "[" << problem.Section << "] " << problem.Key << ": ";
    }
    out << problem.Message << '\n';
  }
  if (StopsStart()) {
    out << FileName() << ": check failed: the program would not start with these settings\n";
    return 1;
  }
  // Also printed after warnings, since they do not stop a start.
  out << FileName() << ": settings are ok\n";
  return 0;
}

int RunCheckConfig(const TProgramPlaces& places, std::ostream& out) {
  // The places are resolved against the program directory first, because the constructor reads the
  // files at once.
  TConfigCheck check(ResolvePlaces(ProgramDirectory(), places));
  check.Run(TConfigCheck::Rules());
  return check.Report(out);
}
