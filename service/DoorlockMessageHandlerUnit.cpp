#include "service/DoorlockMessageHandlerUnit.h"

#include <exception>
#include <string>
#include <string_view>

#include "doorlock/BaseDoorlockUnit.h"
#include "platform/AnsiText.h"
#include "platform/TcpServer.h"
#include "platform/TextRules.h"
#include "service/DoorlockRequestUnit.h"
#include "service/ResponseUnit.h"
#include "store/DoorlockRecordManagerUnit.h"
#include "store/LogFileUnit.h"
#include "store/SysOptionUnit.h"

namespace {

constexpr std::int32_t GuestCardType = 1;

// What IssueCard takes from the settings; all off and zero when there are none.
struct TIssueSettings {
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  std::int32_t DelayMinutes = 0;
  std::int32_t DelayMinutes2 = 0;
};

TIssueSettings CurrentIssueSettings() {
  TIssueSettings settings;
  if (SysOption) {
    settings.UseNativeDoorlockDb = SysOption->UseNativeDoorlockDb;
    settings.SaveDoorlockRecord = SysOption->SaveDoorlockRecord;
    settings.DelayMinutes = SysOption->DelayMinutes;
    settings.DelayMinutes2 = SysOption->DelayMinutes2;
  }
  return settings;
}

// The values the card is written with: the request's, check-in and check-out moved by the delays.
struct TIssueRequest {
  std::string RegisterId;
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomNo;
  std::string GuestName;
  TDateTime CheckIn = 0;
  TDateTime CheckOut = 0;
  bool IsCopy = false;

  std::string RoomKey() const { return BuildingCode + FloorCode + RoomNo; }
};

TIssueRequest DelayedIssue(const TIssueCardRequest& request, const TIssueSettings& settings) {
  return {request.RegisterId,
          request.RoomBuildingCode,
          request.RoomFloorCode,
          request.RoomNo,
          request.GuestName,
          AddMinutes(request.CheckIn, -static_cast<std::int64_t>(settings.DelayMinutes)),
          AddMinutes(request.CheckOut, settings.DelayMinutes2),
          request.IsCopy};
}

TDateTime NowLessDelay(const TIssueSettings& settings) {
  return AddMinutes(Now(), -static_cast<std::int64_t>(settings.DelayMinutes));
}

// The store is optional: when it could not be created its calls count as failed ones.
TDateTime StoredCheckInTime(const std::string& roomKey) {
  return DoorlockRecordManager ? DoorlockRecordManager->GetLastCheckInTime(roomKey) : 0;
}

// A duplicate card starts with the stay's first card; a room without one gets its time now.
TDateTime DuplicateCardStart(const std::string& roomKey, const TIssueSettings& settings) {
  const TDateTime stored = StoredCheckInTime(roomKey);
  if (stored != 0) {
    return stored;
  }
  const TDateTime start = NowLessDelay(settings);
  if (DoorlockRecordManager) {
    DoorlockRecordManager->AddRoom(roomKey, start);
  }
  return start;
}

TDateTime CardStart(const TIssueRequest& issue, const TIssueSettings& settings) {
  if (!settings.UseNativeDoorlockDb) {
    return issue.CheckIn;
  }
  return issue.IsCopy ? DuplicateCardStart(issue.RoomKey(), settings) : NowLessDelay(settings);
}

// A byte order mark may open a UTF-8 document, but the code page has no character for it: the
// document is read without it, while the log keeps the request as it came.
std::string DocumentText(const std::u16string& text, const std::string& requestText) {
  constexpr char16_t ByteOrderMark = u'\uFEFF';
  if (!text.empty() && text.front() == ByteOrderMark) {
    return AnsiRoundTrip(std::u16string_view(text).substr(1));
  }
  return requestText;
}

void FillResponse(TResponse& response, bool succeeded, const char* success, const char* failure) {
  response.ResultCode = succeeded ? "200" : "500";
  response.ResultMessage = succeeded ? success : failure;
}

}  // namespace

void TDoorlockMessageHandler::HandleMessage(TPeer& AThread, const std::u16string& text) {
  const std::string requestText = AnsiRoundTrip(text);
  WriteLogLines("收到消息: \r\n" + requestText);
  TResponse response;
  const TDoorlockRequest request(DocumentText(text, requestText));
  const std::string type = request.Type();
  WriteLog("执行操作->");
  std::int64_t cardNo = 0;
  if (type == "IssueCard") {
    // A missing position or an unreadable date-time ends the request here, before anything is
    // touched.
    const TIssueCardRequest issue = request.ReadIssueCard();
    const bool written = IssueCard(issue, cardNo);
    FillResponse(response, written, "发卡成功", "发卡失败");
    response.CardNo = cardNo;
    WriteLog("房间(" + issue.RoomNo + (written ? ")发卡成功" : ")发卡失败"));
    SendResponse(AThread, response);
  } else if (type == "ReadCard") {
    const bool read = Doorlock != nullptr && Doorlock->ReadCard(cardNo);
    FillResponse(response, read, "读卡成功", "读卡失败");
    if (read) {
      response.CardNo = cardNo;
    }
    WriteLog(read ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败"));
    SendResponse(AThread, response);
  } else if (type == "EraseCard") {
    const bool erased = Doorlock != nullptr && Doorlock->EraseCard();
    FillResponse(response, erased, "注销卡成功 ", "注销卡失败 ");
    WriteLog(erased ? "注销卡成功" : "注销卡失败");
    SendResponse(AThread, response);
  }
  WriteLog("完成一次操作");
}

bool TDoorlockMessageHandler::IssueCard(const TIssueCardRequest& request, std::int64_t& CardNo) {
  const TIssueSettings settings = CurrentIssueSettings();
  const TIssueRequest issue = DelayedIssue(request, settings);
  const std::string roomKey = issue.RoomKey();
  const TDateTime cardStart = CardStart(issue, settings);

  bool written = false;
  if (Doorlock != nullptr) {
    written = Doorlock->WriteCard(issue.RegisterId, issue.BuildingCode, issue.FloorCode,
                                  issue.RoomNo, issue.GuestName, cardStart, cardStart,
                                  issue.CheckOut, issue.CheckOut, issue.IsCopy, CardNo);
  }
  if (written && settings.UseNativeDoorlockDb && !issue.IsCopy && DoorlockRecordManager) {
    DoorlockRecordManager->UpdateLastCheckInTime(roomKey, cardStart);
  }
  if (settings.SaveDoorlockRecord && DoorlockRecordManager) {
    DoorlockRecordManager->AddIssueCardRecord(issue.RegisterId, std::to_string(CardNo), roomKey,
                                              GuestCardType, cardStart, issue.CheckIn,
                                              issue.CheckOut, issue.IsCopy, issue.GuestName, Now());
  }
  return written;
}

void TDoorlockMessageHandler::SendResponse(TPeer& AThread, const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  bytes += '\0';
  try {
    AThread.Write(bytes);
  } catch (const std::exception&) {
    // The client has gone; the reply is not repeated and the handler finishes its work.
  }
}
