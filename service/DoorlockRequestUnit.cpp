#include "service/DoorlockRequestUnit.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "platform/TextRules.h"

namespace {

constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_cdata |
                                  pugi::parse_pi | pugi::parse_doctype | pugi::parse_declaration;

bool SameNameIgnoringCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Elements, comments, CDATA sections, processing instructions and text that is not only white
// space hold a position among the root's children.
bool HoldsPosition(const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_element:
    case pugi::node_comment:
    case pugi::node_cdata:
    case pugi::node_pi:
      return true;
    case pugi::node_pcdata:
      return !IsBlankText(node.value());
    default:
      return false;
  }
}

std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

}  // namespace

TDoorlockRequest::TDoorlockRequest(std::string_view text) {
  // The encoding is fixed: a declaration naming another one must not make the reader re-decode.
  const pugi::xml_parse_result result =
      Document_.load_buffer(text.data(), text.size(), ParseOptions, pugi::encoding_utf8);
  if (!result) {
    throw EXmlError(result.description());
  }
  Root_ = Document_.document_element();
  if (!Root_) {
    throw EXmlError("No document element found");
  }
}

std::string TDoorlockRequest::Type() const {
  for (const pugi::xml_attribute& attribute : Root_.attributes()) {
    if (SameNameIgnoringCase(attribute.name(), "type")) {
      return std::string(TrimControl(attribute.value()));
    }
  }
  return {};
}

std::size_t TDoorlockRequest::ChildCount() const {
  const auto children = Root_.children();
  return static_cast<std::size_t>(std::count_if(children.begin(), children.end(), HoldsPosition));
}

std::string TDoorlockRequest::ChildValue(std::size_t position) const {
  std::size_t index = 0;
  for (const pugi::xml_node& child : Root_.children()) {
    if (!HoldsPosition(child)) {
      continue;
    }
    if (index == position) {
      return child.type() == pugi::node_element ? ElementText(child) : std::string(child.value());
    }
    ++index;
  }
  throw std::out_of_range("the request has no child at position " + std::to_string(position));
}
