#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/V9rfLibraryUnit.h"

// The driver of the USB card encoder, over the maker's library. It reads the hotel code, the
// dead-lock flag and the card counter from the global Option at each call and keeps nothing
// between calls. It takes no lock: callers hold DeviceMutex().
class TV9RFDoorlock : public TBaseDoorlock {
 public:
  // The divisor the card counter wraps at.
  static constexpr std::int64_t CardNoModulus = 16777214;
  // How long a written card is given before it is read back.
  static constexpr std::chrono::milliseconds ReadBackDelay{2000};
  // The longest room text (GBK bytes) passed to the library: what its 128-byte buffers can carry.
  // A longer one fails the card before the counter moves.
  static constexpr std::size_t MaxRoomTextBytes = 128;

  // The log line for a room text of `bytes` bytes over MaxRoomTextBytes.
  static std::string RoomTooLongText(std::size_t bytes);

  TV9RFDoorlock();  // loads libV9rf.so on first use
  explicit TV9RFDoorlock(std::unique_ptr<TV9rfLibrary> library);
  ~TV9RFDoorlock() override;

  // Shows the lock options dialog. The dialog lives in the Qt forms library and this driver has
  // no Qt, so the program installs it here at start-up; without it ShowOption does nothing.
  inline static std::function<void()> ShowOptionDialog;

  // The read-back wait; tests replace it so that they do not sleep.
  std::function<void(std::chrono::milliseconds)> Wait;

  void ShowOption() override;
  bool OpenPort() override;
  void Beep() override;
  bool ClosePort() override;
  bool WriteCard(std::string RegisterId, std::string RoomBuildingCode, std::string RoomFloorCode,
                 std::string RoomNo, std::string GuestName, TDateTime CheckInDate,
                 TDateTime CheckInTime, TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                 std::int64_t& CardNo) override;
  bool ReadCard(std::int64_t& CardNo) override;
  bool EraseCard() override;

  // Loads the maker's library when it is not loaded yet; true when it can be used. Logs nothing.
  bool FindLibrary();
  // What the last look at the library found (FindLibrary or any card operation); any thread.
  bool LibraryFound() const { return LibraryFound_; }
  // Whether the library found is the project's simulator: cards are then not real; any thread.
  bool Simulated() const { return Library_->Simulated(); }
  // How the desk reaches its encoder, for the desk registry: "maker's library", "simulated",
  // "missing", or either of the first two "through the host" (known after the host's hello).
  // Under the device lock.
  std::string EncoderKindText() const;
  // The library's own line for the service status (the host's phase and restarts); empty when it
  // has none. Any thread.
  std::string LibraryStatusText() const { return Library_->StatusText(); }
  // Cards written and read back since this driver was made; any thread.
  std::int64_t CardsWritten() const { return CardsWritten_; }

 private:
  // Advances Option's card counter, saves Option and returns the new value.
  std::int64_t NextCardNo();
  // GetGuestCardinfoA's status; `info` gets the card information text, up to its first NUL.
  std::int32_t ReadCardInfo(std::int32_t hotel, std::string& info);
  static std::string ResultText(std::int32_t status);
  // Option's hotel code as a number; throws EConvertError when it is not an integer.
  static std::int32_t HotelNumber();
  // Sounds the buzzer within the request in hand.
  void Sound();
  // Logs why the library cannot be used; false then.
  bool LibraryReady();

  std::unique_ptr<TV9rfLibrary> Library_;
  std::atomic<bool> LibraryFound_ = false;
  std::atomic<std::int64_t> CardsWritten_ = 0;
};
