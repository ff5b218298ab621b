/*
 * Tells the bitness of a Windows DLL from a few header fields, read straight from the file so that
 * nothing is loaded or run. Each rejection returns 0 and sets reason; on success reason is left as
 * it was.
 */
#include "doorlock/PeImageUnit.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t MachineAmd64 = 0x8664;
constexpr std::uint16_t CharacteristicDll = 0x2000;
// Where the DOS header keeps the offset of the PE signature.
constexpr std::streamoff PeOffsetField = 0x3C;

template <typename T>
bool ReadAt(std::ifstream& file, std::streamoff at, T& value) {
  file.seekg(at);
  return static_cast<bool>(file.read(reinterpret_cast<char*>(&value), sizeof value));
}

}  // namespace

int TPeImage::DllBits(const std::string& path, std::string& reason) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    reason = path + "：文件不存在或无法读取";
    return 0;
  }
  char mz[2] = {};
  std::uint32_t peOffset = 0;
  char signature[4] = {};
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  // The order matters: each test relies on the reads before it, and a file that ends early fails
  // its read and stops the chain. With peOffset 0x80, the signature is at 0x80, the machine at
  // 0x84 and the characteristics at 0x96.
  if (!ReadAt(file, 0, mz) || std::memcmp(mz, "MZ", 2) != 0 ||
      !ReadAt(file, PeOffsetField, peOffset) || !ReadAt(file, peOffset, signature) ||
      std::memcmp(signature, "PE\0\0", 4) != 0 || !ReadAt(file, peOffset + 4, machine) ||
      !ReadAt(file, peOffset + 22, characteristics)) {
    reason = path + "：不是 Windows DLL";
    return 0;
  }
  if ((characteristics & CharacteristicDll) == 0) {
    reason = path + "：是 Windows 程序而不是 DLL";
    return 0;
  }
  if (machine == MachineI386) {
    return 32;
  }
  if (machine == MachineAmd64) {
    return 64;
  }
  reason = path + "：是另一种处理器的 DLL（机器类型 " + std::to_string(machine) + "）";
  return 0;
}
