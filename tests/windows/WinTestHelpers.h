#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

// What the Windows suites share.

// A fresh folder whose name holds Chinese, so that every path goes through the wide calls.
class TWinTempDir {
 public:
  TWinTempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = GetCurrentProcessId();; ++n) {
      Path_ = base / (u8"门锁-test-" +
                      std::u8string(reinterpret_cast<const char8_t*>(std::to_string(n).c_str())));
      if (std::filesystem::create_directory(Path_)) {
        break;
      }
    }
  }
  ~TWinTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
  }
  const std::filesystem::path& Root() const { return Path_; }
  // UTF-8 with "/", as the program names paths.
  std::string File(const std::string& name) const {
    const std::u8string text = Path_.generic_u8string();
    return std::string(text.begin(), text.end()) + "/" + name;
  }

 private:
  std::filesystem::path Path_;
};

inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          static_cast<int>(wide.size()))));
  return wide;
}

// Starts this suite's program with `arguments` (see WindowsTestMain.cpp); the process handle, or
// nullptr.
inline HANDLE StartSelf(const std::vector<std::string>& arguments) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\"";
  for (const std::string& argument : arguments) {
    command += L" \"" + Wide(argument) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for a process StartSelf started and returns its exit status (99 when it did not start).
inline DWORD ExitStatus(HANDLE process) {
  if (process == nullptr) {
    return 99;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD status = 99;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return status;
}
