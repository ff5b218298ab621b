// A stand-in for the encoder host, run as Wine's loader would run it: `fake-v9rf-host HOST DLL`,
// where DLL (a Windows path on drive Z:) names a script of byte chunks, each a 32-bit length and
// its bytes. The first chunk is written at once (the hello), then one chunk after each frame read
// from standard input; when the chunks run out the fake ends, as a host that died would.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool ReadAll(char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(0, data, size);
    if (got <= 0) {
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(1, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Reads one request frame: its header, then as much payload as the header says.
bool ReadFrame() {
  char header[12];
  if (!ReadAll(header, sizeof header)) {
    return false;
  }
  std::uint32_t length = 0;
  std::memcpy(&length, header, 4);
  std::string payload(length, '\0');
  return ReadAll(payload.data(), payload.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strncmp(argv[2], "Z:", 2) != 0) {
    return 2;
  }
  std::string path = argv[2] + 2;
  for (char& c : path) {
    c = c == '\\' ? '/' : c;
  }
  std::ifstream file(path, std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(file)), {});
  std::size_t at = 0;
  for (bool first = true; at + 4 <= script.size(); first = false) {
    if (!first && !ReadFrame()) {
      return 0;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, script.data() + at, 4);
    at += 4;
    if (!WriteAll(script.substr(at, length))) {
      return 1;
    }
    at += length;
  }
  // What the program sent last is never answered.
  ReadFrame();
  return 0;
}
