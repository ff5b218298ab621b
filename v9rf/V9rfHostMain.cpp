// v9rf-host.exe: loads the encoder maker's Windows DLL named on its command line and serves its
// four functions, one call at a time, as frames on standard input and output (V9rfHostProtocol.h).
// Plain Win32: the program runs it under Wine on Linux, and a Windows build would run it natively.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "v9rf/V9rfHostProtocol.h"

namespace {

// The maker's functions take the standard Windows calling convention (the called function removes
// its arguments); a 32-bit call through a pointer declared otherwise corrupts the stack.
using TWriteGuestCardA = std::int32_t(WINAPI*)(std::int32_t, std::uint8_t, std::int32_t,
                                               std::uint8_t, const char*, const char*, char*);
using TGetGuestCardinfoA = std::int32_t(WINAPI*)(std::int32_t, char*, char*);
using TCardEraseA = std::int16_t(WINAPI*)(std::int32_t, char*);
using TBuzzer = std::int32_t(WINAPI*)(std::int32_t);
// In a 32-bit build __stdcall and __cdecl are different types: these fail there if WINAPI does
// not mean the callee-cleans convention.
static_assert(std::is_same_v<TBuzzer, std::int32_t(__stdcall*)(std::int32_t)>);
static_assert(std::is_same_v<TWriteGuestCardA, std::int32_t(__stdcall*)(
                                                   std::int32_t, std::uint8_t, std::int32_t,
                                                   std::uint8_t, const char*, const char*, char*)>);

// Bytes after each output buffer that a library writing past its buffer would change: room for an
// overrun of a few kilobytes to be reported, with the call's result, rather than end the host.
constexpr std::size_t GuardSize = 16384;
constexpr unsigned char GuardByte = 0xA5;

HANDLE FrameIn = INVALID_HANDLE_VALUE;
HANDLE FrameOut = INVALID_HANDLE_VALUE;
// The request being served, for the crash frame.
std::uint32_t CurrentId = 0;

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(FrameOut, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool ReadAll(char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!ReadFile(FrameIn, data + done, static_cast<DWORD>(size - done), &read, nullptr) ||
        read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

// An exception the library left unhandled: one crash frame, then the host ends at once. The heap
// may be what the library broke, so the frame is built on the stack and written with one call.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  const auto address =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  const std::uint32_t words[] = {12,
                                 V9rfHost::Crash,
                                 CurrentId,
                                 static_cast<std::uint32_t>(record->ExceptionCode),
                                 static_cast<std::uint32_t>(address & 0xFFFFFFFFu),
                                 static_cast<std::uint32_t>(address >> 32)};
  DWORD written = 0;
  WriteFile(FrameOut, words, sizeof words, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Keeps the frame channel apart from everything the library or Wine may print: the frames go to a
// duplicate of the original standard output, and standard output itself (the Windows handle and
// the C runtime's descriptor 1) goes to standard error.
bool SeparateFrameChannel() {
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &FrameOut, 0, FALSE,
                       DUPLICATE_SAME_ACCESS) ||
      !DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &FrameIn, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  // Whatever still holds the original handles, a process the library starts does not inherit them.
  SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  _dup2(2, 1);
  _setmode(1, _O_BINARY);
  // Standard input reads nothing: a library reading it, or a process it starts with inherited
  // handles, would otherwise take bytes of the next frame. The duplicates above are not
  // inheritable, so only this process holds the channel.
  const int nothing = _open("NUL", _O_RDONLY | _O_BINARY);
  if (nothing < 0 || _dup2(nothing, 0) != 0) {
    return false;
  }
  _close(nothing);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
  return true;
}

// An output buffer with a guard behind it.
class TOutBuffer {
 public:
  explicit TOutBuffer(std::size_t size) : Size_(size), Bytes_(size + GuardSize, '\0') {
    std::memset(&Bytes_[size], GuardByte, GuardSize);
  }
  char* Data() { return &Bytes_[0]; }
  bool Overrun() const {
    for (std::size_t i = Size_; i < Bytes_.size(); ++i) {
      if (static_cast<unsigned char>(Bytes_[i]) != GuardByte) {
        return true;
      }
    }
    return false;
  }

 private:
  std::size_t Size_;
  std::string Bytes_;
};

struct TLibrary {
  HMODULE Module = nullptr;
  TWriteGuestCardA WriteGuestCardA = nullptr;
  TGetGuestCardinfoA GetGuestCardinfoA = nullptr;
  TCardEraseA CardEraseA = nullptr;
  TBuzzer Buzzer = nullptr;
  std::uint32_t Found = 0;
  std::uint32_t LoadError = 0;
};

template <typename TFunction>
void Resolve(TLibrary& library, const char* name, TFunction& function, std::uint32_t bit) {
  function =
      reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(library.Module, name)));
  if (function != nullptr) {
    library.Found |= bit;
  }
}

TLibrary Load(const wchar_t* path) {
  TLibrary library;
  // Companions of the maker's DLL are looked for beside it.
  library.Module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library.Module == nullptr) {
    library.LoadError = GetLastError();
    return library;
  }
  Resolve(library, "WriteGuestCardA", library.WriteGuestCardA, V9rfHost::FoundWrite);
  Resolve(library, "GetGuestCardinfoA", library.GetGuestCardinfoA, V9rfHost::FoundRead);
  Resolve(library, "CardEraseA", library.CardEraseA, V9rfHost::FoundErase);
  Resolve(library, "Buzzer", library.Buzzer, V9rfHost::FoundBuzzer);
  if (GetProcAddress(library.Module, V9rfHost::SimulatorExport) != nullptr) {
    library.Found |= V9rfHost::FoundSimulator;
  }
  return library;
}

bool SendHello(const TLibrary& library) {
  V9rfHost::TFrameWriter frame(V9rfHost::Hello, 0);
  frame.Word(V9rfHost::Magic);
  frame.Word(V9rfHost::Version);
  frame.Word(sizeof(void*));
  frame.Word(library.Found);
  frame.Word(GetCurrentProcessId());
  frame.Word(library.LoadError);
  return WriteAll(frame.Frame());
}

// The result frame: the call's result, which buffers were overrun, the buffers whole.
std::string ResultFrame(std::uint32_t id, std::int32_t result, TOutBuffer* buffers,
                        const std::uint32_t* sizes, std::uint32_t count) {
  V9rfHost::TFrameWriter frame(V9rfHost::Result, id);
  frame.Signed(result);
  std::uint32_t overrun = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    overrun |= buffers[i].Overrun() ? 1u << i : 0u;
  }
  frame.Word(overrun);
  frame.Word(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    frame.Text(buffers[i].Data(), sizes[i]);
  }
  return frame.Frame();
}

// Serves one request; false when it is malformed or names a function the library lacks.
bool Serve(const TLibrary& library, const V9rfHost::THeader& header, const std::string& payload) {
  V9rfHost::TFrameReader in(payload.data(), payload.size());
  std::int32_t hotel = 0;
  if (header.Kind == V9rfHost::Write) {
    std::uint32_t sequence = 0;
    std::int32_t reserved = 0;
    std::uint32_t llock = 0;
    std::string end;
    std::string room;
    if (!in.Signed(hotel) || !in.Word(sequence) || !in.Signed(reserved) || !in.Word(llock) ||
        !in.Text(end) || !in.Text(room) || !in.AtEnd() || library.WriteGuestCardA == nullptr) {
      return false;
    }
    TOutBuffer buffers[] = {TOutBuffer(V9rfHost::WriteBufferSize)};
    const std::int32_t result = library.WriteGuestCardA(
        hotel, static_cast<std::uint8_t>(sequence), reserved, static_cast<std::uint8_t>(llock),
        end.c_str(), room.c_str(), buffers[0].Data());
    const std::uint32_t sizes[] = {V9rfHost::WriteBufferSize};
    return WriteAll(ResultFrame(header.Id, result, buffers, sizes, 1));
  }
  if (!in.Signed(hotel) || !in.AtEnd()) {
    return false;
  }
  if (header.Kind == V9rfHost::Read && library.GetGuestCardinfoA != nullptr) {
    TOutBuffer buffers[] = {TOutBuffer(V9rfHost::InfoBufferSize),
                            TOutBuffer(V9rfHost::InfoBufferSize)};
    const std::int32_t result =
        library.GetGuestCardinfoA(hotel, buffers[0].Data(), buffers[1].Data());
    const std::uint32_t sizes[] = {V9rfHost::InfoBufferSize, V9rfHost::InfoBufferSize};
    return WriteAll(ResultFrame(header.Id, result, buffers, sizes, 2));
  }
  if (header.Kind == V9rfHost::Erase && library.CardEraseA != nullptr) {
    TOutBuffer buffers[] = {TOutBuffer(V9rfHost::EraseBufferSize)};
    const std::int32_t result = library.CardEraseA(hotel, buffers[0].Data());
    const std::uint32_t sizes[] = {V9rfHost::EraseBufferSize};
    return WriteAll(ResultFrame(header.Id, result, buffers, sizes, 1));
  }
  if (header.Kind == V9rfHost::Buzzer && library.Buzzer != nullptr) {
    const std::int32_t result = library.Buzzer(hotel);
    return WriteAll(ResultFrame(header.Id, result, nullptr, nullptr, 0));
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // No message box may wait for a click that never comes: the host has no screen.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (argc != 2 || !SeparateFrameChannel()) {
    return 2;
  }
  SetUnhandledExceptionFilter(OnUnhandledException);
  const TLibrary library = Load(argv[1]);
  if (!SendHello(library) || library.Module == nullptr) {
    return library.Module == nullptr ? 1 : 0;
  }
  for (;;) {
    char headerBytes[V9rfHost::HeaderSize];
    if (!ReadAll(headerBytes, sizeof headerBytes)) {
      // The program closed the channel: the orderly end.
      return 0;
    }
    const V9rfHost::THeader header = V9rfHost::ReadHeader(headerBytes);
    if (header.Length > V9rfHost::MaxPayload) {
      return 2;
    }
    std::string payload(header.Length, '\0');
    if (header.Length > 0 && !ReadAll(&payload[0], payload.size())) {
      return 2;
    }
    CurrentId = header.Id;
    if (!Serve(library, header, payload)) {
      return 2;
    }
  }
}
