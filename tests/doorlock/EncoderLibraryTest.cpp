/*
 * Checks how the encoder library is picked and vetted before use. A hand-built PE header tests
 * which DLLs are accepted and with what bitness, and small settings files test how the name and
 * timeout lead to a TEncoderLibrary. The remaining cases cover a bad DLL, which must be refused
 * with a reason and no host, and the delays between host restarts.
 */
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "doorlock/EncoderLibraryUnit.h"
#include "doorlock/PeImageUnit.h"
#include "doorlock/V9rfHostLibraryUnit.h"
#include "tests/support/TempDir.h"

namespace {

// The header fields a PE reader looks at: "MZ", the PE offset, the signature, the machine and
// the characteristics.
std::string PeImage(std::uint16_t machine, std::uint16_t characteristics) {
  // The PE header is placed at 0x40 and takes 24 bytes, 4 for the signature and 20 for the file
  // header. Fields not set below stay zero.
  std::string bytes(0x40 + 24, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // A PE file keeps the offset of its header at 0x3C, low byte first, so one byte is enough here.
  bytes[0x3C] = 0x40;
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  // Low byte first: 0x014C is stored as 4C 01.
  bytes[0x44] = static_cast<char>(machine & 0xFF);
  bytes[0x45] = static_cast<char>(machine >> 8);
  // The characteristics are the last two bytes of the header. Bit 0x2000 marks a DLL: 0x2102 has
  // it, 0x0102 does not.
  bytes[0x40 + 22] = static_cast<char>(characteristics & 0xFF);
  bytes[0x40 + 23] = static_cast<char>(characteristics >> 8);
  return bytes;
}

}  // namespace

TEST(EncoderLibraryTest, DllHeaderGivesTheHostsBitnessOrSaysWhyNot) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    int Bits;
    std::string Reason;
  };
  TTempDir dir;
  for (const TCase& c : {
           TCase{"i386 DLL", PeImage(0x014C, 0x2102), 32, ""},
           TCase{"x86-64 DLL", PeImage(0x8664, 0x2022), 64, ""},
           TCase{"program", PeImage(0x014C, 0x0102), 0, "是 Windows 程序而不是 DLL"},
           TCase{"ARM64 DLL", PeImage(0xAA64, 0x2022), 0, "是另一种处理器的 DLL"},
           TCase{"text", "not a dll at all", 0, "不是 Windows DLL"},
           TCase{"short", "MZ", 0, "不是 Windows DLL"},
       }) {
    SCOPED_TRACE(c.Name);
    // Each case overwrites the same file, so only the content can change the answer.
    dir.Write("V9rf.dll", c.Bytes);
    std::string reason;

    EXPECT_EQ(TPeImage::DllBits(dir.File("V9rf.dll"), reason), c.Bits);

    EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
  }
  std::string reason;
  EXPECT_EQ(TPeImage::DllBits(dir.File("missing.dll"), reason), 0);
  EXPECT_NE(reason.find("文件不存在"), std::string::npos) << reason;
}

TEST(EncoderLibraryTest, SettingChoosesTheLibraryByItsName) {
  struct TCase {
    std::string Line;
    TEncoderLibrary::TKind Kind;
    std::string Path;
  };
  TTempDir dir;
  // The ending decides the kind, in either letter case, and a relative path is completed with the
  // directory passed to Read.
  for (const TCase& c : {
           TCase{"", TEncoderLibrary::TKind::Default, ""},
           TCase{"EncoderLibrary=/opt/maker/V9rf.DLL", TEncoderLibrary::TKind::WindowsDll,
                 "/opt/maker/V9rf.DLL"},
           TCase{"EncoderLibrary=maker/V9rf.dll", TEncoderLibrary::TKind::WindowsDll,
                 dir.File("maker/V9rf.dll")},
           TCase{"EncoderLibrary=/opt/maker/libV9rf.so", TEncoderLibrary::TKind::SharedObject,
                 "/opt/maker/libV9rf.so"},
       }) {
    SCOPED_TRACE(c.Line);
    dir.Write("Option.ini",
              "[DoorlockOption]\r\n" + c.Line + "\r\nEncoderCallTimeoutSeconds=7\r\n");

    const TEncoderLibrary choice = TEncoderLibrary::Read(dir.File("Option.ini"), dir.Path());

    EXPECT_EQ(choice.Kind, c.Kind);
    EXPECT_EQ(choice.Path, c.Path);
    EXPECT_EQ(choice.CallTimeout, std::chrono::seconds(7));
    EXPECT_EQ(choice.WinePrefix, dir.Path() + "wine/");
  }
}

TEST(EncoderLibraryTest, DllThatIsNoDllNeverStartsAHostAndSaysWhy) {
  TTempDir dir;
  dir.Write("Option.ini", "[DoorlockOption]\r\nEncoderLibrary=V9rf.dll\r\n");
  dir.Write("V9rf.dll", "text");
  std::string startError;

  const auto library =
      TEncoderLibrary::Read(dir.File("Option.ini"), dir.Path()).Make(dir.Path(), startError);

  EXPECT_FALSE(library->Hosted());
  EXPECT_NE(startError.find(dir.File("V9rf.dll") + "：不是 Windows DLL"), std::string::npos)
      << startError;
  std::string reason;
  EXPECT_FALSE(library->Available(reason));
  // The reason given at the start is kept and repeated whenever the library is asked for.
  EXPECT_EQ(reason, startError);
}

TEST(EncoderLibraryTest, HostRestartsAtOnceAfterOneFailureAndBacksOffWhileFailing) {
  using std::chrono::milliseconds;
  EXPECT_EQ(TV9rfHostLibrary::BackOff(1), milliseconds(0));
  EXPECT_EQ(TV9rfHostLibrary::BackOff(2), milliseconds(500));
  EXPECT_EQ(TV9rfHostLibrary::BackOff(3), milliseconds(1000));
  // The delay doubles from 500 ms at the second failure: the eighth would give 500 * 64 = 32000,
  // which is cut to 30000.
  EXPECT_EQ(TV9rfHostLibrary::BackOff(8), milliseconds(30000));
  // Doubling a thousand times would overflow any integer, so the limit has to hold for large
  // counts too.
  EXPECT_EQ(TV9rfHostLibrary::BackOff(1000), milliseconds(30000));
}
