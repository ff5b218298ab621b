#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The daily log: one time-stamped entry per call, ended by CR LF, GBK bytes, the file opened,
// appended to and closed around each entry. Writers inside the process are serialized, so no entry
// is lost or interleaved; an input/output failure drops the entry quietly, and so does anything at
// the path that is not a regular file (a symbolic link, a FIFO, a directory), which is never
// followed or waited on.
//
// Text from outside (a request's values, the wire's bytes) can neither start a line of its own nor
// make the file binary: control characters other than tab, CR and LF are written as "\xNN" (two
// upper-case hex digits, DEL counting as one), and in one-line entries CR and LF as "\r" and "\n".
// The received request keeps its line breaks folded: every line of it begins with a TAB, so a line
// of the file that begins without one always begins with a stamp the program wrote. Everything
// else, backslashes among it, is written as it comes (see VisibleText).
//
// A daily limit keeps the requests that anyone may send from filling the disk: once the file has
// reached it, a received request is written as its first RequestHeadBytes bytes and its length,
// with a note the first time. One-line entries (what was done with a card, the store's errors)
// are always written whole.
class TLogFile {
 public:
  explicit TLogFile(std::string fileName);  // touches no file

  // A one-line entry: `text` is UTF-8; it is written as GBK after the stamp
  // "yyyy-mm-dd hh:nn:ss ".
  void WriteLog(std::string_view text);
  // A received request: `heading`, then CR LF TAB, then `request` with each of its line breaks
  // (CR LF, a lone CR, a lone LF) written CR LF TAB; the lines after a break carry no stamp. Past
  // the daily limit, `request` is cut to its first RequestHeadBytes bytes (never inside a
  // character) followed by "...(共N字节)", N being its length in bytes, and the first such entry
  // follows the one-line note LimitReachedText.
  void WriteLogRequest(std::string_view heading, std::string_view request);

  // Bytes the file may reach before requests are written short; 0, the default, is no limit.
  void SetDailyLimit(std::uint64_t bytes);

  static constexpr std::size_t RequestHeadBytes = 100;
  static constexpr const char* LimitReachedText =
      "今天的日志已达到大小上限，此后收到的消息只记录开头和长度";

  const std::string FileName;

 private:
  bool OverDailyLimit() const;

  std::mutex Mutex_;
  std::uint64_t DailyLimit_ = 0;
  bool LimitNoted_ = false;
};

extern std::unique_ptr<TLogFile> LogFile;

// Write through the global LogFile when it exists; do nothing otherwise.
void WriteLog(std::string_view text);
void WriteLogRequest(std::string_view heading, std::string_view request);
