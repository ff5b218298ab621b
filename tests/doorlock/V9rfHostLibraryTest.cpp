/*
 * Checks the client that reaches the encoder library through a separate host process, using a fake
 * host that replays prepared bytes. Helpers build frames, well formed or deliberately wrong;
 * Host() stores them as a script and returns a client that will start the fake. Tests open a
 * TLibraryRequest, call Available() to receive the hello, and then make calls whose replies must
 * carry matching ids, counted from 1. They look at the returned status, the copied buffers,
 * LastCallReached() and the log.
 */
#include "doorlock/V9rfHostLibraryUnit.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doorlock/WinePrefixUnit.h"
#include "platform/AnsiText.h"
#include "tests/support/ProgramFixture.h"
#include "v9rf/V9rfHostProtocol.h"

namespace {

// Copies the value in the machine's own byte order, which suits two processes on one machine.
std::string Word(std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  return std::string(bytes, 4);
}

// A frame as the host would send it, its header words given as they are (lengths may lie).
std::string Frame(std::uint32_t length, std::uint32_t kind, std::uint32_t id,
                  const std::string& payload) {
  return Word(length) + Word(kind) + Word(id) + payload;
}

// Gives the true length, which counts the payload without the 12 bytes of the three header words.
std::string Frame(std::uint32_t kind, std::uint32_t id, const std::string& payload) {
  return Frame(static_cast<std::uint32_t>(payload.size()), kind, id, payload);
}

// The payload is six words, 24 bytes, so a whole hello is 36 bytes and substr(12) strips its
// header. The default pointer size of 8 agrees with the 64 bits set in Host().
std::string Hello(std::uint32_t pointerSize = 8, std::uint32_t magic = V9rfHost::Magic) {
  return Frame(V9rfHost::Hello, 0,
               Word(magic) + Word(V9rfHost::Version) + Word(pointerSize) +
                   Word(V9rfHost::FoundAll) + Word(4242) + Word(0));
}

// A size word followed by that many bytes, zero-filled after the text. The text must not be longer
// than size, or the string would grow and the size word would be wrong.
std::string Buffer(std::uint32_t size, const std::string& text = "") {
  std::string bytes(size, '\0');
  bytes.replace(0, text.size(), text);
  return Word(size) + bytes;
}

// The result of a read: status, overrun mask, two buffers of 128 bytes.
std::string ReadResult(std::uint32_t id, std::int32_t status = 0, const std::string& info = "",
                       std::uint32_t overrun = 0) {
  return Frame(V9rfHost::Result, id,
               Word(static_cast<std::uint32_t>(status)) + Word(overrun) + Word(2) +
                   Buffer(128, "OK") + Buffer(128, info));
}

// A write returns one buffer of 129 bytes where a read returns two of 128, so this also serves as
// a wrongly shaped answer to a read.
std::string WriteResult(std::uint32_t id, std::int32_t status = 0) {
  return Frame(V9rfHost::Result, id,
               Word(static_cast<std::uint32_t>(status)) + Word(0) + Word(1) + Buffer(129, "OK"));
}

const std::string CardInfo = std::string(32, 'A') + "0000ABCD";

// The host client over the fake host: Wine's directory holds a wineserver and wine64 that do
// nothing, and the loader is the fake, which plays the chunks of its script.
class V9rfHostLibraryTest : public TProgramFixture {
 protected:
  V9rfHostLibraryTest() : TProgramFixture("today.LOG") {}

  void SetUp() override {
    TProgramFixture::SetUp();
    for (const char* tool : {"wineserver", "wine64"}) {
      Dir.Write(tool, "#!/bin/sh\nexit 0\n");
      chmod(Dir.File(tool).c_str(), 0700);
    }
  }

  std::unique_ptr<TV9rfHostLibrary> Host(const std::vector<std::string>& chunks) {
    std::string script;
    for (const std::string& chunk : chunks) {
      // A length in front of each chunk lets the fake tell where one ends, even when the frame
      // inside gives a false length.
      script += Word(static_cast<std::uint32_t>(chunk.size())) + chunk;
    }
    Dir.Write("script.dll", script);
    TV9rfHostLibrary::TSettings settings;
    // The script travels as the library path, so log messages that name the library show
    // script.dll.
    settings.DllPath = Dir.File("script.dll");
    settings.HostPath = "v9rf-host64.exe";
    settings.LoaderPath = DOORLOCK_FAKE_HOST;
    settings.DllBits = 64;
    settings.CallTimeout = std::chrono::seconds(30);
    return std::make_unique<TV9rfHostLibrary>(
        settings, std::make_shared<TWinePrefix>(Dir.Path() + "prefix/", Dir.Path()));
  }

  std::string Log() const { return AnsiToUtf8(Dir.Read("today.LOG")); }
};

TEST_F(V9rfHostLibraryTest, HelloThatDoesNotHoldIsRefusedWithItsReason) {
  struct TCase {
    const char* Name;
    std::string Hello;
    std::string Reason;
  };
  // Each case spoils one property of the hello. The declared length of 28 is refused although it
  // is only four bytes over the 24 sent. The truncated hello keeps 8 of its 24 payload bytes and
  // is reported as no answer in time instead of as invalid.
  for (const TCase& c : {
           TCase{"pointer size of another bitness", Hello(4), "编码器宿主进程是 32 位的"},
           TCase{"wrong magic", Hello(8, 0x12345678), "应答无效"},
           TCase{"length over the cap", Frame(5000, V9rfHost::Hello, 0, Hello().substr(12)),
                 "应答无效"},
           TCase{"length beyond the words", Frame(28, V9rfHost::Hello, 0, Hello().substr(12)),
                 "应答无效"},
           TCase{"truncated", Hello().substr(0, 20), "没有在 60 秒内应答"},
           TCase{"another kind", Frame(V9rfHost::Result, 0, Hello().substr(12)), "应答无效"},
       }) {
    SCOPED_TRACE(c.Name);
    auto host = Host({c.Hello});
    std::string reason;
    {
      const TLibraryRequest request(*host);
      EXPECT_FALSE(host->Available(reason));
    }
    EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
  }
}

TEST_F(V9rfHostLibraryTest, ReplyThatDoesNotHoldFailsTheCallAsNotConnected) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Replies;
    std::string Line;
  };
  const std::string invalid = "编码器宿主进程发来了无效的数据";
  const std::string good = ReadResult(1, 0, CardInfo);
  for (const TCase& c : {
           // The client's first call has id 1, so a reply with id 7 cannot belong to it, even
           // though its contents are valid.
           TCase{"wrong id", {ReadResult(7, 0, CardInfo)}, invalid},
           TCase{"wrong kind", {Frame(V9rfHost::Hello, 1, good.substr(12))}, invalid},
           TCase{"length over the cap", {Frame(0xFFFFFFF0u, V9rfHost::Result, 1, "")}, invalid},
           TCase{"one buffer for two", {WriteResult(1)}, invalid},
           TCase{"text longer than the frame",
                 {Frame(V9rfHost::Result, 1,
                        Word(0) + Word(0) + Word(2) + Buffer(128) + Word(128) + "short")},
                 invalid},
           TCase{"bytes after the buffers",
                 {Frame(V9rfHost::Result, 1, good.substr(12) + "x")},
                 invalid},
           TCase{"crash",
                 {Frame(V9rfHost::Crash, 1, Word(0xC0000005u) + Word(0x1000) + Word(0))},
                 "编码器库崩溃（异常代码 0xC0000005"},
           TCase{"no reply", {}, "编码器宿主进程意外退出"},
       }) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> chunks{Hello()};
    chunks.insert(chunks.end(), c.Replies.begin(), c.Replies.end());
    auto host = Host(chunks);
    const TLibraryRequest request(*host);
    std::string reason;
    ASSERT_TRUE(host->Available(reason)) << reason;
    char buffer[128];
    // Zeroed so that the check on info[0] reveals any part of a rejected reply being copied.
    // Several of these replies carry a good card text.
    char info[128] = {};

    EXPECT_EQ(host->GetGuestCardinfoA(1, buffer, info), StatusNotConnected);

    // The call was sent before the reply failed, so it counts as having reached the library
    // despite the "not connected" status.
    EXPECT_TRUE(host->LastCallReached());
    EXPECT_EQ(info[0], '\0');
    EXPECT_NE(Log().find("编码器宿主进程已被结束：" + c.Line), std::string::npos) << Log();
  }
}

TEST_F(V9rfHostLibraryTest, GoodReplyIsCopiedAndAnOverrunLoggedWithTheResultKept) {
  // The overrun mask of 2 is logged with the library's path, but the status and the card text are
  // still handed over.
  auto host = Host({Hello(), ReadResult(1, 0, CardInfo, 2)});
  const TLibraryRequest request(*host);
  std::string reason;
  ASSERT_TRUE(host->Available(reason)) << reason;
  char buffer[128];
  char info[128] = {};

  EXPECT_EQ(host->GetGuestCardinfoA(1, buffer, info), 0);

  EXPECT_EQ(std::string(info), CardInfo);
  EXPECT_NE(Log().find("编码器库写出了输出缓冲区的范围（" + Dir.File("script.dll") + "）"),
            std::string::npos)
      << Log();
}

// Once a write has reached the host, its failure leaves the card unknown: the write's own and
// its read-back's. Before the write, a failure is a plain "not connected".
TEST_F(V9rfHostLibraryTest, HostFailureAfterTheWriteReachedItLeavesTheOutcomeUnknown) {
  char buffer[132];
  char info[128];
  {
    // The script ends after the hello, so the write is sent and gets no answer. The exception
    // keeps the caller from taking this for a card that was not written.
    auto host = Host({Hello()});
    const TLibraryRequest request(*host);
    std::string reason;
    ASSERT_TRUE(host->Available(reason)) << reason;
    EXPECT_THROW(host->WriteGuestCardA(1, 3, 0, 0, "2403071200", "101", buffer), EV9rfHostFailure);
  }
  {
    auto host = Host({Hello(), ReadResult(1, -2), WriteResult(2)});
    TLibraryRequest request(*host);
    std::string reason;
    ASSERT_TRUE(host->Available(reason)) << reason;
    EXPECT_EQ(host->GetGuestCardinfoA(1, buffer, info), -2);
    EXPECT_EQ(host->WriteGuestCardA(1, 3, 0, 0, "2403071200", "101", buffer), 0);
    // Marks the next read as belonging to the write. The same missing answer that gives
    // StatusNotConnected for an ordinary read now throws, because the card has already been
    // written to.
    request.StartReadBack();
    EXPECT_THROW(host->GetGuestCardinfoA(1, buffer, info), EV9rfHostFailure);
  }
}

// A call the host never got (none running, or not yet ready) says so and reaches nothing.
TEST_F(V9rfHostLibraryTest, WriteWithoutAReadyHostNeverReachesTheLibrary) {
  // An empty hello is refused, so no host is ready when the write is tried.
  auto host = Host({Frame(V9rfHost::Hello, 0, "")});
  const TLibraryRequest request(*host);
  std::string reason;
  ASSERT_FALSE(host->Available(reason));
  char buffer[132];

  EXPECT_EQ(host->WriteGuestCardA(1, 3, 0, 0, "2403071200", "101", buffer), StatusNotConnected);

  EXPECT_FALSE(host->LastCallReached());
}

// A call whose frame would pass the cap is never sent for the host to reject.
TEST_F(V9rfHostLibraryTest, CallOverTheFrameCapIsNotSentAndTheHostServesOn) {
  // The reply has id 2 because the write that is not sent still uses up id 1. The read then
  // succeeds on the same host, which shows that the oversized call did not end it.
  auto host = Host({Hello(), ReadResult(2, 0, CardInfo)});
  const TLibraryRequest request(*host);
  std::string reason;
  ASSERT_TRUE(host->Available(reason)) << reason;
  char buffer[132];
  char info[128] = {};

  EXPECT_EQ(host->WriteGuestCardA(1, 3, 0, 0, "2403071200", std::string(5000, '9').c_str(), buffer),
            StatusNotConnected);
  EXPECT_FALSE(host->LastCallReached());
  EXPECT_EQ(host->GetGuestCardinfoA(1, buffer, info), 0);
  EXPECT_EQ(std::string(info), CardInfo);
}

}  // namespace
