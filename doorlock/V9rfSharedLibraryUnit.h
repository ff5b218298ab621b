#pragma once

#include <atomic>
#include <string>

#include "doorlock/V9rfLibraryUnit.h"
#include "v9rf/V9rfApi.h"

// The log's words for a simulator `file` found where the maker's library belongs and not used.
std::string SimulatorRefusedText(const std::string& file);

// libV9rf.so loaded with dlopen on first use: from the program directory first, then through the
// loader's search path. A library or function that is missing is tried again at the next use, so
// an installation can be repaired without surprises from a stale failure.
class TV9rfSharedLibrary : public TV9rfLibrary {
 public:
  static constexpr const char* LibraryName = "libV9rf.so";

  // `programDirectory` ends in "/"; empty means ProgramDirectory(). A non-empty `path` names the
  // one file to load instead (the EncoderLibrary setting). With `refuseSimulator`, a library found
  // that identifies as the project's simulator is not used: it is unavailable, and says why.
  explicit TV9rfSharedLibrary(std::string programDirectory = {}, std::string path = {},
                              bool refuseSimulator = false);
  ~TV9rfSharedLibrary() override;
  TV9rfSharedLibrary(const TV9rfSharedLibrary&) = delete;
  TV9rfSharedLibrary& operator=(const TV9rfSharedLibrary&) = delete;

  bool Available(std::string& reason) override;

  std::int32_t WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence, std::int32_t reserved,
                               std::uint8_t llock, const char* validityEnd, const char* room,
                               char* buffer129) override;
  std::int32_t GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) override;
  std::int16_t CardEraseA(std::int32_t hotel, char* buffer132) override;
  std::int32_t Buzzer(std::int32_t argument) override;
  bool Simulated() const override { return Simulated_; }
  bool Ready() const override { return Buzzer_ != nullptr; }
  // True when the last try found the simulator and refused it.
  bool SimulatorRefused() const { return SimulatorRefused_; }

 private:
  bool Load(std::string& reason);
  bool Bind(std::string& reason);
  void Unload();

  std::string ProgramDirectory_;
  std::string Path_;
  bool RefuseSimulator_ = false;
  std::atomic<bool> Simulated_ = false;
  bool SimulatorRefused_ = false;
  void* Handle_ = nullptr;
  TWriteGuestCardA WriteGuestCardA_ = nullptr;
  TGetGuestCardinfoA GetGuestCardinfoA_ = nullptr;
  TCardEraseA CardEraseA_ = nullptr;
  TBuzzer Buzzer_ = nullptr;
};
