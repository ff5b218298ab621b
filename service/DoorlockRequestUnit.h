#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// A request text that does not load as XML or has no root element.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One request document as the handler reads it: the root element, its "type" attribute matched
// without regard to case, and its children counted by position (elements, comments, CDATA and
// processing instructions count; whitespace-only text does not).
class TDoorlockRequest {
 public:
  // `text` is UTF-8 that has been through the ANSI round trip. Throws EXmlError.
  explicit TDoorlockRequest(std::string_view text);

  // The "type" value with leading and trailing characters below 33 removed; empty when missing.
  std::string Type() const;
  // Number of counted children of the root.
  std::size_t ChildCount() const;
  // Text content of the child at `position` (entities resolved, blanks kept). Throws
  // std::out_of_range when there is no such child.
  std::string ChildValue(std::size_t position) const;

 private:
  pugi::xml_document Document_;
  pugi::xml_node Root_;
};
