// The request path from raw bytes to the handler's values: wire decoding, the code-page round trip,
// the XML document, positions, the date-time and Boolean texts.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/AnsiText.h"
#include "platform/WireUtf8.h"
#include "service/DoorlockRequestUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = DecodeWireUtf8(bytes.substr(0, bytes.find('\0')));
  const std::string text = AnsiRoundTrip(wide);
  try {
    const TDoorlockRequest request(text);
    (void)request.Type();
    const std::size_t count = request.ChildCount();
    for (std::size_t position = 0; position < count && position <= 10; ++position) {
      (void)request.ChildValue(position);
    }
    if (count >= 11) {
      (void)request.ReadIssueCard();
    }
  } catch (const std::exception&) {
    // Rejected requests end without a reply; only crashes and undefined behaviour are findings.
  }
  return 0;
}
