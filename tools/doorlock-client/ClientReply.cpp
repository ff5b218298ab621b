/*
 * Loads the reply as XML and copies the texts of four children of its root element, once the root
 * has proved to be a DoorResponse with a ResultCode.
 */
#include "tools/doorlock-client/ClientReply.h"

#include <cstring>

#include <pugixml.hpp>

std::optional<TClientReply> ParseReply(std::string_view bytes) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  const pugi::xml_node root = document.document_element();
  if (!result || std::strcmp(root.name(), "DoorResponse") != 0 || !root.child("ResultCode")) {
    return std::nullopt;
  }
  TClientReply reply;
  // A missing child yields a null node whose text is empty, so absent fields come out as empty
  // strings.
  reply.RequestID = root.child("RequestID").text().get();
  reply.ResultCode = root.child("ResultCode").text().get();
  reply.ResultMessage = root.child("ResultMessage").text().get();
  reply.CardNo = root.child("CardNo").text().get();
  return reply;
}
