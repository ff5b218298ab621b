#pragma once

#include <cstdint>
#include <string>

// The start log's line when the library found is the project's simulator.
inline constexpr const char* SimulatedCardsNotice =
    "注意：编码器库是模拟器，发出的卡是模拟的，不能开门";

// The encoder maker's library as the driver sees it: the four calls of V9rfApi.h, plus whether
// they can be made at all. Tests give the driver a scripted one; the program loads the real one.
// Callers serialize their calls (the device lock).
class TV9rfLibrary {
 public:
  virtual ~TV9rfLibrary() = default;

  // True when all four functions can be called; otherwise `reason` says why, for the log.
  virtual bool Available(std::string& reason) = 0;

  virtual std::int32_t WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence,
                                       std::int32_t reserved, std::uint8_t llock,
                                       const char* validityEnd, const char* room,
                                       char* buffer129) = 0;
  virtual std::int32_t GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) = 0;
  virtual std::int16_t CardEraseA(std::int32_t hotel, char* buffer132) = 0;
  virtual std::int32_t Buzzer(std::int32_t argument) = 0;

  // A request begins: the calls until the next one share one deadline, where the library has one.
  virtual void BeginRequest() {}
  // True when the library found is the project's simulator rather than the maker's library
  // (known once Available has been true).
  virtual bool Simulated() const { return false; }
};
