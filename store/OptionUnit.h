#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The card-encoder settings of Option.ini (section "DoorlockOption").
class TOption {
 public:
  // Stores the path; touches neither the file nor the other fields.
  explicit TOption(std::string fileName);

  // Reads every key; a missing or damaged file or value gives the key's default. Never fails.
  void Load();
  // Writes every key, each on its own; throws EIniFileError ("Unable to write to <path>").
  void Save();

  std::string DoorlockType;
  std::string FileName;
  std::string PortName;
  std::string HotelId;
  bool LLock = false;
  std::int64_t CurrentCardNo = 0;  // the file holds it as a signed 32-bit value
};

// The process-wide settings object, created and loaded first at start-up; lives until exit.
extern std::unique_ptr<TOption> Option;
