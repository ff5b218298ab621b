#pragma once

#include <string>

#include "platform/DateTime.h"

// The arguments of one TBaseDoorlock::WriteCard call, as the scripted drivers of the handler and
// lock test dialog suites record them.
struct TWriteCardCall {
  std::string RegisterId;
  std::string RoomBuildingCode;
  std::string RoomFloorCode;
  std::string RoomNo;
  std::string GuestName;
  TDateTime CheckInDate = 0;
  TDateTime CheckInTime = 0;
  TDateTime CheckOutDate = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
};
