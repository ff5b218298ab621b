// Encoder libraries that misbehave as a maker's might, built as Windows DLLs for the host tests.
// Each build picks one way with a definition: TEST_DLL_CRASH (the write dereferences null),
// TEST_DLL_HANG (the write says so on standard output and never returns), TEST_DLL_PRINTS (every
// call prints to standard output), TEST_DLL_NOBUZZER (one function missing), TEST_DLL_OVERRUN (the
// write fills 3 KB past its buffer), TEST_DLL_CRASHREAD (reading a written card dereferences null),
// TEST_DLL_SLOW (the write takes 6.5 s), TEST_DLL_READSINPUT (the write reads standard input).
// Otherwise, and apart from that, it is an encoder with one card in memory whose functions check
// the arguments the driver passes.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

char Room[64] = "";
std::int32_t Hotel = 0;
bool Written = false;

void Fill(char* buffer, std::size_t size, const char* text) {
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text, std::min(std::strlen(text), size - 1));
}

void Say(const char* what) {
#ifdef TEST_DLL_PRINTS
  std::printf("test dll says: %s\n", what);
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "raw\n", 4, &written, nullptr);
#else
  (void)what;
#endif
}

}  // namespace

extern "C" {

__declspec(dllexport) std::int32_t WINAPI
    WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence, std::int32_t reserved,
                    std::uint8_t llock, const char* end, const char* room, char* buffer129) {
  Say("write");
#ifdef TEST_DLL_CRASH
  *static_cast<volatile int*>(nullptr) = hotel;
#endif
#ifdef TEST_DLL_HANG
  std::printf("test dll hangs\n");
  std::fflush(stdout);
  Sleep(INFINITE);
#endif
#ifdef TEST_DLL_SLOW
  Sleep(6500);
#endif
#ifdef TEST_DLL_READSINPUT
  // As a library, or a process it starts with inherited handles, that reads standard input.
  char taken[64];
  DWORD got = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), taken, sizeof taken, &got, nullptr);
#endif
  if (reserved != 0 || llock > 1 || sequence > 15 || std::strlen(end) != 10) {
    return -9;
  }
  Hotel = hotel;
  Fill(Room, sizeof Room, room);
  Written = true;
  Fill(buffer129, 129, "OK");
#ifdef TEST_DLL_OVERRUN
  std::memset(buffer129, 'X', 129 + 3000);
#endif
  return 0;
}

__declspec(dllexport) std::int32_t WINAPI
    GetGuestCardinfoA(std::int32_t hotel, char* buffer128, char* info128) {
  Say("read");
  Fill(buffer128, 128, "OK");
  if (!Written || hotel != Hotel) {
    Fill(info128, 128, "");
    return -2;
  }
#ifdef TEST_DLL_CRASHREAD
  *static_cast<volatile int*>(nullptr) = hotel;
#endif
  char text[128];
  std::snprintf(text, sizeof text, "HOTEL=%08X;SEQ=00;LL=00;UID=0000ABCD;END=0000000000;ROOM=%s",
                static_cast<unsigned>(hotel), Room);
  Fill(info128, 128, text);
  return 0;
}

__declspec(dllexport) std::int16_t WINAPI CardEraseA(std::int32_t hotel, char* buffer132) {
  Say("erase");
  (void)hotel;
  Written = false;
  Fill(buffer132, 132, "OK");
  return 0;
}

#ifndef TEST_DLL_NOBUZZER
__declspec(dllexport) std::int32_t WINAPI Buzzer(std::int32_t argument) {
  Say("buzzer");
  return argument == 20 ? 0 : -9;
}
#endif
}
