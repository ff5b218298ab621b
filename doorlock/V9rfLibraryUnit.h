#pragma once

#include <cstdint>
#include <string>

// The start log's line when the library found is the project's simulator.
inline constexpr const char* SimulatedCardsNotice =
    "注意：编码器库是模拟器，发出的卡是模拟的，不能开门";

// The library's status for an encoder it cannot reach; also what a call that never reached the
// library answers.
inline constexpr std::int32_t StatusNotConnected = -1;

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

  // False when the last call never reached the library (nothing to call it in, or its channel
  // gone before the call was sent): its status then says "not connected" on the library's behalf,
  // and nothing can have reached the encoder.
  virtual bool LastCallReached() const { return true; }
  // True when the library found is the project's simulator rather than the maker's library
  // (known once Available has been true). Any thread.
  virtual bool Simulated() const { return false; }
  // True when the library runs in a process of its own (the encoder host).
  virtual bool Hosted() const { return false; }
  // True when the library can be called now without loading or starting anything. Under the
  // callers' lock, or any thread where the library says so.
  virtual bool Ready() const { return false; }
  // A line for the service status about how the library is doing; empty when it has nothing to
  // say beyond being found. Any thread; never waits for a call in progress.
  virtual std::string StatusText() const { return {}; }

 protected:
  friend class TLibraryRequest;
  // The bounds of one request's calls, where the library has them (TLibraryRequest calls these).
  virtual void StartRequest() {}
  virtual void StartReadBack() {}
  virtual void EndRequest() {}
};

// The calls of one request, while this lives: they share one budget where the library has one.
// The read-back after a card write's wait gets a budget of its own: the wait is the driver's, not
// the library's.
class TLibraryRequest {
 public:
  explicit TLibraryRequest(TV9rfLibrary& library) : Library_(library) { Library_.StartRequest(); }
  ~TLibraryRequest() { Library_.EndRequest(); }
  TLibraryRequest(const TLibraryRequest&) = delete;
  TLibraryRequest& operator=(const TLibraryRequest&) = delete;

  // The write has been made and waited for: what follows is its read-back.
  void StartReadBack() { Library_.StartReadBack(); }

 private:
  TV9rfLibrary& Library_;
};
