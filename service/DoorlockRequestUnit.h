#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "doorlock/GuestCardIssueUnit.h"

// A request text that is not a well-formed XML document, that needs an entity the reader does not
// have (one that would have to be fetched, or whose declaration it could not read), or whose
// values come to more than TDoorlockRequest::MaxExpandedBytes with entities expanded.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One request document as the handler reads it: the root element, its "type" attribute matched
// without regard to case, and its children counted by position (elements, comments, CDATA and
// processing instructions count; text between them counts unless it is only white space).
class TDoorlockRequest {
 public:
  // The text of all the document's values together, entities expanded, may come to this much, as
  // much as the request itself may hold; a document whose values come to more is refused.
  static constexpr std::size_t MaxExpandedBytes = 16384;

  // `text` is UTF-8 that has been through the ANSI round trip; the document is read as UTF-8
  // whatever its declaration says. Throws EXmlError.
  explicit TDoorlockRequest(std::string_view text);

  // The "type" value with leading and trailing characters below 33 removed; empty when missing.
  std::string Type() const;
  // Number of counted children of the root.
  std::size_t ChildCount() const;
  // Text content of the child at `position` (entities resolved, blanks kept). Throws
  // std::out_of_range when there is no such child.
  std::string ChildValue(std::size_t position) const;
  // The card an "IssueCard" asks for, its check-in and check-out as the request gives them: the
  // values at positions 1 to 10, read in that order. A missing position throws
  // std::out_of_range, a date-time that does not read EConvertError.
  TGuestCard ReadIssueCard() const;

 private:
  std::string Type_;
  std::vector<std::string> Children_;
};
