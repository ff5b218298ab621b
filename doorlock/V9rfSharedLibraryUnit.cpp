/*
 * Loads the card encoder's library at run time and forwards card and buzzer calls to it. Each of
 * the four device calls first goes through Available, which returns at once when a handle is held
 * and otherwise runs Load and then Bind. A failed Bind is followed by Unload, so between calls the
 * handle and the four function pointers are either all set or all null. No failure is remembered:
 * the next call asks the loader again.
 */
#include "doorlock/V9rfSharedLibraryUnit.h"

#include <dlfcn.h>

#include <utility>

#include "platform/ProgramDir.h"
#include "v9rf/V9rfHostProtocol.h"

namespace {

// The loader's own text of its last error, quoted as it comes, or a line of ours in the log's
// language when the loader has none.
std::string LoaderError(const std::string& fallback) {
  // dlerror clears the error it returns, so a failure can be quoted only once. The text is copied
  // because the next loader call may overwrite it.
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

template <typename TFunction>
bool BindFunction(void* handle, const char* name, TFunction& function, std::string& reason) {
  // Drops any older error, so that the text read after a failed lookup belongs to this name.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    reason = LoaderError(std::string(name) + "：库中没有这个函数");
    return false;
  }
  function = reinterpret_cast<TFunction>(symbol);
  return true;
}

// The file the loader took a symbol from (the library found on the search path has no name here).
std::string LoadedFile(void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname
                                                                 : TV9rfSharedLibrary::LibraryName;
}

}  // namespace

std::string SimulatorRefusedText(const std::string& file) {
  return "编码器库" + file +
         "是模拟器，不使用：它发出的卡不能开门。安装的程序只在 Option.ini 的 [DoorlockOption] "
         "EncoderLibrary 指定模拟器时才用它（例如 EncoderLibrary=/opt/doorlock-sim/libV9rf.so）；"
         "使用真实编码器请把厂家的 libV9rf.so 放在程序旁边";
}

TV9rfSharedLibrary::TV9rfSharedLibrary(std::string programDirectory, std::string path,
                                       bool refuseSimulator)
    : ProgramDirectory_(std::move(programDirectory)),
      Path_(std::move(path)),
      RefuseSimulator_(refuseSimulator) {}

TV9rfSharedLibrary::~TV9rfSharedLibrary() {
  Unload();
}

bool TV9rfSharedLibrary::Available(std::string& reason) {
  // A held handle means that Bind succeeded earlier, since a failed Bind never leaves one behind.
  if (Handle_ != nullptr) {
    return true;
  }
  if (!Load(reason)) {
    return false;
  }
  if (!Bind(reason)) {
    Unload();
    return false;
  }
  return true;
}

bool TV9rfSharedLibrary::Load(std::string& reason) {
  // A configured path is the only candidate: when it fails, neither the program directory nor the
  // plain library name is tried.
  if (!Path_.empty()) {
    // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails with a
    // reason instead of at a later device call.
    Handle_ = dlopen(Path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle_ == nullptr) {
      reason = LoaderError(Path_ + "：无法加载");
    }
    return Handle_ != nullptr;
  }
  const std::string directory = ProgramDirectory_.empty() ? ProgramDirectory() : ProgramDirectory_;
  // The copy beside the program wins over whatever the loader would find on its search path.
  const std::string besideProgram = directory + LibraryName;
  Handle_ = dlopen(besideProgram.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle_ != nullptr) {
    return true;
  }
  // Read before the second dlopen, whose outcome would replace this error.
  const std::string firstError = LoaderError(besideProgram + "：无法加载");
  Handle_ = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (Handle_ != nullptr) {
    return true;
  }
  reason = firstError + "; " + LoaderError(std::string(LibraryName) + "：无法加载");
  return false;
}

bool TV9rfSharedLibrary::Bind(std::string& reason) {
  void* simulator = dlsym(Handle_, V9rfHost::SimulatorExport);
  Simulated_ = simulator != nullptr;
  SimulatorRefused_ = Simulated_ && RefuseSimulator_;
  if (SimulatorRefused_) {
    Simulated_ = false;
    // The file name is looked up while the library is still loaded; Available unloads it right
    // after this return.
    reason = SimulatorRefusedText(LoadedFile(simulator));
    return false;
  }
  // Buzzer comes last and && stops at the first missing name, so a non-null Buzzer_, which Ready()
  // tests, means that all four are bound.
  return BindFunction(Handle_, "WriteGuestCardA", WriteGuestCardA_, reason) &&
         BindFunction(Handle_, "GetGuestCardinfoA", GetGuestCardinfoA_, reason) &&
         BindFunction(Handle_, "CardEraseA", CardEraseA_, reason) &&
         BindFunction(Handle_, "Buzzer", Buzzer_, reason);
}

void TV9rfSharedLibrary::Unload() {
  // These point into the library, so they must not outlive the handle.
  WriteGuestCardA_ = nullptr;
  GetGuestCardinfoA_ = nullptr;
  CardEraseA_ = nullptr;
  Buzzer_ = nullptr;
  if (Handle_ != nullptr) {
    dlclose(Handle_);
    Handle_ = nullptr;
  }
}

// A call without the library reports what an unplugged encoder would: status -1.
std::int32_t TV9rfSharedLibrary::WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence,
                                                 std::int32_t reserved, std::uint8_t llock,
                                                 const char* validityEnd, const char* room,
                                                 char* buffer129) {
  // The reason is dropped here; a caller that wants the text asks Available itself.
  std::string reason;
  if (!Available(reason)) {
    return -1;
  }
  return WriteGuestCardA_(hotel, sequence, reserved, llock, validityEnd, room, buffer129);
}

std::int32_t TV9rfSharedLibrary::GetGuestCardinfoA(std::int32_t hotel, char* buffer128,
                                                   char* info128) {
  std::string reason;
  if (!Available(reason)) {
    return -1;
  }
  return GetGuestCardinfoA_(hotel, buffer128, info128);
}

std::int16_t TV9rfSharedLibrary::CardEraseA(std::int32_t hotel, char* buffer132) {
  std::string reason;
  if (!Available(reason)) {
    return -1;
  }
  return CardEraseA_(hotel, buffer132);
}

std::int32_t TV9rfSharedLibrary::Buzzer(std::int32_t argument) {
  std::string reason;
  if (!Available(reason)) {
    return -1;
  }
  return Buzzer_(argument);
}
