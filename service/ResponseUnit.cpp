/*
 * Serialises one reply by appending tags and fields, in a fixed order, to one string.
 */
#include "service/ResponseUnit.h"

#include <string>

std::string ResponseToXml(const TResponse& response) {
  std::string xml;
  // The tags come to 125 bytes, so 35 remain for the other fields.
  xml.reserve(160 + response.ResultMessage.size());
  xml += "<DoorResponse><RequestID>";
  xml += response.RequestID;
  xml += "</RequestID><ResultCode>";
  xml += response.ResultCode;
  xml += "</ResultCode><ResultMessage>";
  xml += response.ResultMessage;
  xml += "</ResultMessage><CardNo>";
  xml += std::to_string(response.CardNo);
  xml += "</CardNo></DoorResponse>";
  return xml;
}
