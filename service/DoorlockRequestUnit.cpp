#include "service/DoorlockRequestUnit.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/DateTime.h"
#include "platform/TextRules.h"

namespace {

// Expat's own guard against entity expansion starts once this much text has been produced and then
// refuses a document that has grown past MaxAmplification times itself. A request is at most
// 16 KiB, so its work stays within a few times that; the values themselves are held to
// MaxExpandedBytes by the reader's own count.
constexpr unsigned long long ExpansionCheckedFrom = 4 * TDoorlockRequest::MaxExpandedBytes;
constexpr float MaxAmplification = 4.0F;

// The positions of an "IssueCard" request's children.
enum TIssuePosition : std::size_t {
  RegisterIdPos = 1,
  BuildingCodePos,
  FloorCodePos,
  RoomNoPos,
  GuestNamePos,
  CheckInDatePos,
  CheckInTimePos,
  CheckOutDatePos,
  CheckOutTimePos,
  IsCopyPos,
};

bool SameNameIgnoringCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

using TParser = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// Collects what the handler reads while expat checks the document: the root's "type" and the
// values of the root's children in document order. Expat decides what is well-formed; this only
// listens.
class TRequestReader {
 public:
  TRequestReader(std::string_view text, std::string& type, std::vector<std::string>& children)
      : Text_(text), Type_(type), Children_(children) {}

  void Read() {
    // The encoding is fixed: a declaration naming another one must not make the reader re-decode.
    Parser_.reset(XML_ParserCreate("UTF-8"));
    if (!Parser_) {
      throw std::bad_alloc();
    }
    XML_Parser parser = Parser_.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    XML_SetCdataSectionHandler(parser, StartCdata, EndCdata);
    XML_SetCommentHandler(parser, Comment);
    XML_SetProcessingInstructionHandler(parser, ProcessingInstruction);
    // Nothing is ever fetched: no external DTD subset, no external parameter entity, and a
    // reference to an external general entity refuses the document.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser, RefuseExternalEntity);
    XML_SetSkippedEntityHandler(parser, SkippedEntity);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, ExpansionCheckedFrom);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, MaxAmplification);

    if (Text_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      throw EXmlError("request too large");
    }
    if (XML_Parse(parser, Text_.data(), static_cast<int>(Text_.size()), XML_TRUE) !=
        XML_STATUS_OK) {
      std::string reason = Refusal_.empty() ? XML_ErrorString(XML_GetErrorCode(parser)) : Refusal_;
      throw EXmlError(reason + " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                      ", column " + std::to_string(XML_GetCurrentColumnNumber(parser)));
    }
  }

 private:
  static TRequestReader& Self(void* userData) { return *static_cast<TRequestReader*>(userData); }

  // Counts text that expat hands over, entities expanded: the values of all the document's
  // elements, attributes, comments and processing instructions together. Past MaxExpandedBytes
  // the document is refused, as one that does not read: a room number an entity has blown up to
  // megabytes would otherwise go to the encoder's fixed buffer, the log and the database.
  bool Count(std::size_t bytes) {
    Expanded_ += bytes;
    if (Expanded_ <= TDoorlockRequest::MaxExpandedBytes) {
      return true;
    }
    if (Refusal_.empty()) {
      Refusal_ = "values longer than " + std::to_string(TDoorlockRequest::MaxExpandedBytes) +
                 " bytes with entities expanded";
      XML_StopParser(Parser_.get(), XML_FALSE);
    }
    return false;
  }

  bool CountAttributes(const XML_Char** attributes) {
    std::size_t bytes = 0;
    for (int i = 0; attributes[i] != nullptr; i += 2) {
      bytes += std::char_traits<char>::length(attributes[i + 1]);
    }
    return Count(bytes);
  }

  // Depth 1 is between the root's children, depth 2 directly inside one of them.
  bool AmongChildren() const { return Depth_ == 1; }
  bool InsideChild() const { return Depth_ == 2; }

  // Ends the text collected between two of the root's children: only white space holds no
  // position.
  void EndRun() {
    if (!IsBlankText(Run_)) {
      Children_.push_back(Run_);
    }
    Run_.clear();
  }

  static void StartElement(void* userData, const XML_Char* /*name*/, const XML_Char** attributes) {
    TRequestReader& self = Self(userData);
    if (!self.CountAttributes(attributes)) {
      return;
    }
    self.EndRun();
    if (self.Depth_ == 0) {
      // Only attributes written on the root count, not defaults a document type declares.
      const int specified = XML_GetSpecifiedAttributeCount(self.Parser_.get());
      for (int i = 0; i < specified; i += 2) {
        if (SameNameIgnoringCase(attributes[i], "type")) {
          self.Type_ = attributes[i + 1];
          break;
        }
      }
    } else if (self.AmongChildren()) {
      self.Children_.emplace_back();
    }
    ++self.Depth_;
  }

  static void EndElement(void* userData, const XML_Char* /*name*/) {
    TRequestReader& self = Self(userData);
    self.EndRun();
    --self.Depth_;
  }

  static void CharacterData(void* userData, const XML_Char* data, int length) {
    TRequestReader& self = Self(userData);
    if (!self.Count(static_cast<std::size_t>(length)) ||
        (!self.AmongChildren() && !self.InsideChild())) {
      return;
    }
    const std::string_view text(data, static_cast<std::size_t>(length));
    // A child's value is all of its own text, blanks included.
    if (self.InCdata_ || self.InsideChild()) {
      self.Children_.back() += text;
    } else {
      self.Run_ += text;
    }
  }

  static void StartCdata(void* userData) {
    TRequestReader& self = Self(userData);
    self.EndRun();
    if (self.AmongChildren()) {
      self.Children_.emplace_back();
    }
    self.InCdata_ = true;
  }

  static void EndCdata(void* userData) { Self(userData).InCdata_ = false; }

  static void Comment(void* userData, const XML_Char* data) {
    TRequestReader& self = Self(userData);
    if (!self.Count(std::char_traits<char>::length(data))) {
      return;
    }
    self.EndRun();
    if (self.AmongChildren()) {
      self.Children_.emplace_back(data);
    }
  }

  static void ProcessingInstruction(void* userData, const XML_Char* /*target*/,
                                    const XML_Char* data) {
    TRequestReader& self = Self(userData);
    if (!self.Count(std::char_traits<char>::length(data))) {
      return;
    }
    self.EndRun();
    if (self.AmongChildren()) {
      self.Children_.emplace_back(data);
    }
  }

  static int RefuseExternalEntity(XML_Parser parser, const XML_Char* /*context*/,
                                  const XML_Char* /*base*/, const XML_Char* /*systemId*/,
                                  const XML_Char* /*publicId*/) {
    Self(XML_GetUserData(parser)).Refusal_ = "external entity not fetched";
    return XML_STATUS_ERROR;
  }

  // A reference to an entity whose declaration was never read (it would be in an external
  // subset) would leave a hole in a value: the document is refused rather than read short.
  static void SkippedEntity(void* userData, const XML_Char* /*name*/, int isParameterEntity) {
    TRequestReader& self = Self(userData);
    if (isParameterEntity == 0) {
      self.Refusal_ = "reference to an entity whose declaration was not read";
      XML_StopParser(self.Parser_.get(), XML_FALSE);
    }
  }

  std::string_view Text_;
  std::string& Type_;
  std::vector<std::string>& Children_;
  TParser Parser_{nullptr, XML_ParserFree};
  int Depth_ = 0;
  bool InCdata_ = false;
  std::string Run_;
  std::string Refusal_;
  std::size_t Expanded_ = 0;
};

}  // namespace

TDoorlockRequest::TDoorlockRequest(std::string_view text) {
  TRequestReader(text, Type_, Children_).Read();
}

std::string TDoorlockRequest::Type() const {
  return std::string(TrimControl(Type_));
}

std::size_t TDoorlockRequest::ChildCount() const {
  return Children_.size();
}

std::string TDoorlockRequest::ChildValue(std::size_t position) const {
  if (position >= Children_.size()) {
    throw std::out_of_range("the request has no child at position " + std::to_string(position));
  }
  return Children_[position];
}

TGuestCard TDoorlockRequest::ReadIssueCard() const {
  // A date and the time after it are read as one date-time, joined by a blank.
  const auto dateTime = [this](std::size_t datePos, std::size_t timePos) {
    return StrToDateTime(ChildValue(datePos) + " " + ChildValue(timePos));
  };
  TGuestCard issue;
  issue.RegisterId = ChildValue(RegisterIdPos);
  issue.RoomBuildingCode = ChildValue(BuildingCodePos);
  issue.RoomFloorCode = ChildValue(FloorCodePos);
  issue.RoomNo = ChildValue(RoomNoPos);
  issue.GuestName = ChildValue(GuestNamePos);
  issue.CheckIn = dateTime(CheckInDatePos, CheckInTimePos);
  issue.CheckOut = dateTime(CheckOutDatePos, CheckOutTimePos);
  issue.IsCopy = ReadBoolText(ChildValue(IsCopyPos));
  return issue;
}
