#pragma once

// The frames between the program and the encoder host (v9rf-host.exe), on the host's standard
// input and output. Both ends are little-endian x86 builds of this header: the host in MinGW-w64,
// the program on Linux. A frame is a header of three 32-bit words (the payload's length, the kind
// and the request id the reply echoes) and its payload. Integers are 32-bit; a text is its length
// and its raw bytes (GBK, no NUL); an output buffer comes back whole, as a text of its full size.
// Standard C++ only: no project library reaches the host.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace V9rfHost {

constexpr std::uint32_t Magic = 0x48523956;  // "V9RH"
constexpr std::uint32_t Version = 1;
constexpr std::size_t HeaderSize = 12;
// No frame of this protocol comes near it; a longer one means the channel is corrupt.
constexpr std::uint32_t MaxPayload = 4096;
// The hello's payload: its six words, no more.
constexpr std::uint32_t HelloPayload = 24;

enum TKind : std::uint32_t {
  Hello = 1,   // host: Magic, Version, pointer size, found mask, process id, load error
  Write = 2,   // program: hotel, sequence, reserved, flag, validity end text, room text
  Read = 3,    // program: hotel
  Erase = 4,   // program: hotel
  Buzzer = 5,  // program: argument
  Result = 6,  // host: result, overrun mask, buffer count, the buffers
  Crash = 7,   // host: exception code, address (64 bits); the host ends after it
};

// Bits of the hello's found mask: the four functions, and the simulator's own export.
enum TFound : std::uint32_t {
  FoundWrite = 1,
  FoundRead = 2,
  FoundErase = 4,
  FoundBuzzer = 8,
  FoundAll = 15,
  FoundSimulator = 16,
};

// The export by which the simulator says it is one; the maker's library has none such.
constexpr const char* SimulatorExport = "V9rfSimulator";

// The output buffers of each call, by size.
constexpr std::uint32_t WriteBufferSize = 129;
constexpr std::uint32_t InfoBufferSize = 128;
constexpr std::uint32_t EraseBufferSize = 132;

// Builds one frame.
class TFrameWriter {
 public:
  TFrameWriter(std::uint32_t kind, std::uint32_t id) : Bytes_(HeaderSize, '\0') {
    std::memcpy(&Bytes_[4], &kind, 4);
    std::memcpy(&Bytes_[8], &id, 4);
  }
  void Word(std::uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    Bytes_.append(bytes, 4);
  }
  void Signed(std::int32_t value) { Word(static_cast<std::uint32_t>(value)); }
  void Text(const char* data, std::size_t size) {
    Word(static_cast<std::uint32_t>(size));
    Bytes_.append(data, size);
  }
  // Arguments already laid out as words and texts.
  void Raw(const std::string& bytes) { Bytes_ += bytes; }
  // Whether the payload is within MaxPayload, which the other end refuses to go beyond.
  bool Fits() const { return Bytes_.size() - HeaderSize <= MaxPayload; }
  // The whole frame, its length filled in. A payload over MaxPayload is the writer's error: it is
  // never sent for the other end to reject.
  const std::string& Frame() {
    if (!Fits()) {
      throw std::length_error("V9rfHost frame over MaxPayload");
    }
    const auto length = static_cast<std::uint32_t>(Bytes_.size() - HeaderSize);
    std::memcpy(&Bytes_[0], &length, 4);
    return Bytes_;
  }

 private:
  std::string Bytes_;
};

// Reads a frame's header and payload; every read checks its bounds, so a short or corrupt frame
// ends as a false result, never as a read past the end.
class TFrameReader {
 public:
  TFrameReader(const char* data, std::size_t size) : Data_(data), Size_(size) {}
  bool Word(std::uint32_t& value) {
    if (Size_ - At_ < 4) {
      return false;
    }
    std::memcpy(&value, Data_ + At_, 4);
    At_ += 4;
    return true;
  }
  bool Signed(std::int32_t& value) {
    std::uint32_t word = 0;
    if (!Word(word)) {
      return false;
    }
    value = static_cast<std::int32_t>(word);
    return true;
  }
  bool Text(std::string& text) {
    std::uint32_t size = 0;
    if (!Word(size) || Size_ - At_ < size) {
      return false;
    }
    text.assign(Data_ + At_, size);
    At_ += size;
    return true;
  }
  bool AtEnd() const { return At_ == Size_; }

 private:
  const char* Data_;
  std::size_t Size_;
  std::size_t At_ = 0;
};

// The header's three words.
struct THeader {
  std::uint32_t Length = 0;
  std::uint32_t Kind = 0;
  std::uint32_t Id = 0;
};

inline THeader ReadHeader(const char* bytes) {
  THeader header;
  std::memcpy(&header.Length, bytes, 4);
  std::memcpy(&header.Kind, bytes + 4, 4);
  std::memcpy(&header.Id, bytes + 8, 4);
  return header;
}

}  // namespace V9rfHost
