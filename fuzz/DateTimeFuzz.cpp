// The date-time text reader: never crashes, and whatever it accepts formats and reads back to the
// same second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value)) {
    return 0;
  }
  const TDateTimeFields fields = DecodeDateTime(value);
  if (fields.Millisecond != 0) {
    std::abort();  // the reader takes whole seconds only
  }
  TDateTime again = 0;
  if (!TryStrToDateTime(FormatDialogDateTime(value), again) || std::fabs(again - value) > 1e-9) {
    std::abort();
  }
  return 0;
}
