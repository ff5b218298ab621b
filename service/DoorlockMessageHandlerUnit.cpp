#include "service/DoorlockMessageHandlerUnit.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/GuestCardIssueUnit.h"
#include "platform/AnsiText.h"
#include "platform/TcpServer.h"
#include "service/DoorlockRequestUnit.h"
#include "service/ResponseUnit.h"
#include "store/LogFileUnit.h"
#include "store/SysOptionUnit.h"

namespace {

constexpr const char* ReceivedHeading = "收到消息: ";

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
  Peer_ = &AThread;
  const std::string requestText = AnsiRoundTrip(text);
  WriteLogRequest(ReceivedHeading, requestText);
  TResponse response;
  const TDoorlockRequest request(DocumentText(text, requestText));
  const std::string type = request.Type();
  WriteLog("执行操作->");
  std::int64_t cardNo = 0;
  if (type == "IssueCard") {
    // A missing position or an unreadable date-time ends the request here, before anything is
    // touched.
    const TGuestCard issue = request.ReadIssueCard();
    const bool written = IssueCard(issue, cardNo);
    if (Dropped_) {
      // Its block ends here; the record written ahead says "failed".
      WriteLog(ClientLeftText);
      return;
    }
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

void TDoorlockMessageHandler::Drop(const std::u16string& text) {
  WriteLogRequest(ReceivedHeading, AnsiRoundTrip(text));
  WriteLog(ClientLeftText);
}

bool TDoorlockMessageHandler::IssueCard(const TGuestCard& request, std::int64_t& CardNo) {
  // The card covers the stay widened by the delays: check-in moved back by DelayMinutes,
  // check-out forward by DelayMinutes2.
  TGuestCard card = request;
  if (SysOption) {
    card.CheckIn = AddMinutes(card.CheckIn, -static_cast<std::int64_t>(SysOption->DelayMinutes));
    card.CheckOut = AddMinutes(card.CheckOut, SysOption->DelayMinutes2);
  }
  TGuestCardIssue issue(std::move(card), Now);
  if (Peer_ != nullptr) {
    issue.SetBeforeEncoder([this] { return ClientStillThere(); });
  }
  const bool written = issue.Issue(CardNo);
  Dropped_ = issue.Dropped();
  return written;
}

bool TDoorlockMessageHandler::ClientStillThere() const {
  return !Peer_->Waited() || !Peer_->HasLeft();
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
