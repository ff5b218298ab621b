/*
 * Turns the encoder settings of an ini file into a choice of library, and that choice into an
 * object the driver can call. Read fills the fields, PathProblem checks a named path without
 * loading it, and Make builds the library. For a Windows DLL, Make runs PathProblem first; if that
 * finds a problem, the caller still gets an object, one whose calls all fail, and startError
 * carries the cause. Read only records a timeout that is too short, in CallTimeoutProblem, and
 * Make does not look at it.
 */
#include "doorlock/EncoderLibraryUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "doorlock/PeImageUnit.h"
#include "doorlock/V9rfHostLibraryUnit.h"
#include "doorlock/V9rfSharedLibraryUnit.h"
#include "doorlock/WinePrefixUnit.h"
#include "platform/IniFile.h"
#include "platform/TextRules.h"

namespace {

constexpr const char* Section = "DoorlockOption";

// A library that can never be used, and says why at every use.
class TMissingLibrary : public TV9rfLibrary {
 public:
  explicit TMissingLibrary(std::string reason) : Reason_(std::move(reason)) {}
  bool Available(std::string& reason) override {
    reason = Reason_;
    return false;
  }
  // The card calls answer as if no encoder were connected, so a caller that does not ask Available
  // first still gets a failure status.
  std::int32_t WriteGuestCardA(std::int32_t, std::uint8_t, std::int32_t, std::uint8_t, const char*,
                               const char*, char*) override {
    return StatusNotConnected;
  }
  std::int32_t GetGuestCardinfoA(std::int32_t, char*, char*) override { return StatusNotConnected; }
  std::int16_t CardEraseA(std::int32_t, char*) override { return StatusNotConnected; }
  std::int32_t Buzzer(std::int32_t) override { return StatusNotConnected; }
  // With false here a driver can tell that a write never got to the encoder, and need not read a
  // card back.
  bool LastCallReached() const override { return false; }

 private:
  std::string Reason_;
};

std::string Directory(const std::string& text) {
  return text.empty() || text.back() == '/' ? text : text + "/";
}

// An empty path stays empty, because Read takes that to mean that no library was named. With base
// "/opt/lock/", "enc.dll" becomes "/opt/lock/enc.dll".
std::string Absolute(const std::string& path, const std::string& base) {
  return path.empty() || path.front() == '/' ? path : base + path;
}

bool EndsWithDll(const std::string& path) {
  if (path.size() < 4) {
    return false;
  }
  std::string tail = path.substr(path.size() - 4);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of a UTF-8 path can be where char is signed.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".dll";
}

// Wine refuses a prefix that another user owns: an operator's window whose data place holds the
// service's prefix uses one in the operator's own data folder.
std::string PrefixFor(const std::string& dataDir) {
  // An existing wine/ directory counts only if this process's effective user owns it. If it cannot
  // be found, the owner of dataDir decides instead, since the prefix would then be created there
  // by this user.
  const std::string shared = dataDir + "wine/";
  struct stat status {};
  if (stat(shared.c_str(), &status) == 0
          ? status.st_uid == geteuid()
          : stat(dataDir.c_str(), &status) == 0 && status.st_uid == geteuid()) {
    return shared;
  }
  // Only absolute values are accepted: an unset, empty or relative XDG_DATA_HOME falls through to
  // HOME.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string own = dataHome != nullptr && *dataHome == '/' ? Directory(dataHome)
                          : home != nullptr && *home == '/' ? Directory(home) + ".local/share/"
                                                            : std::string("/tmp/");
  return own + "doorlock/wine/";
}

}  // namespace

TEncoderLibrary TEncoderLibrary::Read(const std::string& settingsFile, const std::string& dataDir) {
  const TIniFile settings(settingsFile);
  // Keeps the trailing slash that Absolute relies on. For a file name without a slash, rfind gives
  // npos, npos + 1 wraps to 0 and base is empty, so relative paths stay relative to the working
  // directory.
  const std::string base = settingsFile.substr(0, settingsFile.rfind('/') + 1);
  TEncoderLibrary choice;
  choice.Path =
      Absolute(std::string(TrimControl(settings.ReadString(Section, "EncoderLibrary", ""))), base);
  choice.Kind = choice.Path.empty()        ? TKind::Default
                : EndsWithDll(choice.Path) ? TKind::WindowsDll
                                           : TKind::SharedObject;
  const std::int32_t timeout =
      settings.ReadInteger(Section, "EncoderCallTimeoutSeconds", DefaultCallTimeoutSeconds);
  // Only the host's calls have a deadline; the library in process is waited for as it is.
  if (choice.Kind == TKind::WindowsDll && timeout < MinCallTimeoutSeconds) {
    choice.CallTimeoutProblem = "EncoderCallTimeoutSeconds=" + std::to_string(timeout) +
                                " 太短：至少 " + std::to_string(MinCallTimeoutSeconds) +
                                " 秒（发卡后读卡前固定等待 2 秒，Wine 重启编码器宿主进程也要时间）";
  } else if (timeout > 0) {
    // Zero or less leaves the default of 20 seconds. A setting of 3 gives 3 seconds for a shared
    // object, but for a Windows DLL it has already ended in the branch above.
    choice.CallTimeout = std::chrono::seconds(timeout);
  }
  const std::string wine =
      std::string(TrimControl(settings.ReadString(Section, "WineDirectory", "")));
  if (!wine.empty()) {
    choice.WineDirectory = Directory(Absolute(wine, base));
  }
  const std::string prefix =
      std::string(TrimControl(settings.ReadString(Section, "WinePrefix", "")));
  choice.WinePrefix = prefix.empty() ? PrefixFor(dataDir) : Directory(Absolute(prefix, base));
  return choice;
}

namespace {

std::string LoaderFor(const std::string& wineDirectory, int bits) {
  return wineDirectory + (bits == 32 ? "wine" : "wine64");
}

}  // namespace

std::string TEncoderLibrary::PathProblem() const {
  if (Kind == TKind::Default) {
    return {};
  }
  if (Kind == TKind::SharedObject) {
    // Checks only that the file can be read; whether it loads shows when the library is first
    // used.
    return access(Path.c_str(), R_OK) == 0
               ? std::string()
               : "编码器库 " + Path + " 无法读取：" + std::strerror(errno);
  }
  std::string reason;
  const int bits = TPeImage::DllBits(Path, reason);
  if (bits == 0) {
    return "编码器库无法使用：" + reason;
  }
  // The loader must match the DLL's bitness, not the program's, so the DLL's header is read before
  // Wine is looked for.
  const std::string loader = LoaderFor(WineDirectory, bits);
  if (access(loader.c_str(), X_OK) != 0) {
    return "编码器库 " + Path + " 是 " + std::to_string(bits) + " 位的 Windows DLL，需要 Wine（" +
           loader + "）：请安装 " +
           (bits == 32 ? "wine 和 wine32（dpkg --add-architecture i386）" : "wine64");
  }
  return {};
}

std::unique_ptr<TV9rfLibrary> TEncoderLibrary::Make(const std::string& programDir,
                                                    std::string& startError) const {
  if (Kind == TKind::Default) {
    auto library = std::make_unique<TV9rfSharedLibrary>(programDir, "", SimulatorByNameOnly);
    std::string reason;
    // Only a refused simulator becomes a start error. A default library that is merely absent
    // leaves startError untouched, and the same object is returned either way.
    if (SimulatorByNameOnly && !library->Available(reason) && library->SimulatorRefused()) {
      startError = reason;
    }
    return library;
  }
  if (Kind == TKind::SharedObject) {
    return std::make_unique<TV9rfSharedLibrary>(programDir, Path);
  }
  startError = PathProblem();
  if (!startError.empty()) {
    return std::make_unique<TMissingLibrary>(startError);
  }
  std::string reason;
  // PathProblem returns only text, so the header is read again for the bitness, which selects both
  // the host program and the Wine loader.
  const int bits = TPeImage::DllBits(Path, reason);
  TV9rfHostLibrary::TSettings settings;
  settings.DllPath = Path;
  settings.DllBits = bits;
  settings.HostPath = programDir + (bits == 32 ? "v9rf-host32.exe" : "v9rf-host64.exe");
  settings.LoaderPath = LoaderFor(WineDirectory, bits);
  settings.CallTimeout = CallTimeout;
  return std::make_unique<TV9rfHostLibrary>(
      settings, std::make_shared<TWinePrefix>(WinePrefix, WineDirectory));
}
