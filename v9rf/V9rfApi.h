#pragma once

// The encoder maker's library (libV9rf.so): the four functions the driver binds by name, with the
// argument widths the library expects. Texts are 8-bit (GBK) and NUL-terminated. The simulator in
// sim/ implements exactly these.

#include <cstdint>

// The maker's calling convention where it differs from the default: the 32-bit Windows build of
// the simulator gives it __stdcall (the called function removes its arguments).
#ifndef V9RF_CALL
#define V9RF_CALL
#endif

extern "C" {

// hotel number; card sequence (one byte, widened with zeros); always 0; dead-lock override flag
// (1 or 0); validity end "yymmddhhnn"; room text (never null); output buffer of 129 bytes.
// The result is not used by the driver.
using TWriteGuestCardA = std::int32_t(V9RF_CALL*)(std::int32_t hotel, std::uint8_t sequence,
                                                  std::int32_t reserved, std::uint8_t llock,
                                                  const char* validityEnd, const char* room,
                                                  char* buffer129);

// hotel number; output buffer of 128 bytes; output buffer of 128 bytes for the card information
// text. Status: 0 a card was read, -1 encoder not connected, -2 no usable card, other failures.
using TGetGuestCardinfoA = std::int32_t(V9RF_CALL*)(std::int32_t hotel, char* buffer128,
                                                    char* info128);

// hotel number; output buffer of 132 bytes. Status (16 bits): 0 erased, other failure.
using TCardEraseA = std::int16_t(V9RF_CALL*)(std::int32_t hotel, char* buffer132);

// Sounds the buzzer; the driver always passes 20. The result is not used.
using TBuzzer = std::int32_t(V9RF_CALL*)(std::int32_t argument);
}
