#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/DateTime.h"

// The daily log: one time-stamped entry per call, ended by CR LF, GBK bytes, the file kept open
// between entries but looked at again before each (see TAppendFile). Writers inside the process are
// serialized, so no entry is lost or interleaved; an input/output failure drops the entry quietly,
// and so does anything at the path that is not a regular file (a symbolic link, a FIFO, a
// directory), which is never followed or waited on.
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
//
// The daily log of a long run rolls over: each entry goes to the file of its day, except that a
// received request's block (from WriteLogRequest to EndRequest) stays in the file where it began,
// so a block begun before midnight ends in that day's file. The daily limit counts per file, so
// per calendar day.
class TLogFile {
 public:
  using TClock = std::function<TDateTime()>;

  // Every entry goes to `fileName`. Touches no file.
  explicit TLogFile(std::string fileName);
  // Entries go to `directory` + "yyyymmdd.LOG" of the day `clock` gives. Touches no file.
  static std::unique_ptr<TLogFile> Daily(std::string directory, TClock clock = Now);

  // A one-line entry: `text` is UTF-8; it is written as GBK after the stamp
  // "yyyy-mm-dd hh:nn:ss ".
  void WriteLog(std::string_view text);
  // A received request: `heading`, then CR LF TAB, then `request` with each of its line breaks
  // (CR LF, a lone CR, a lone LF) written CR LF TAB; the lines after a break carry no stamp. Past
  // the daily limit, `request` is cut to its first RequestHeadBytes bytes (never inside a
  // character) followed by "...(共N字节)", N being its length in bytes, and the first such entry
  // follows the one-line note LimitReachedText.
  void WriteLogRequest(std::string_view heading, std::string_view request);
  void EndLogRequest();
  void WriteLogNotice(std::string_view text);
  // The request's block has ended: the next entries go to the file of their day again, after the
  // notices held while it was open.
  void EndRequest();
  // A one-line entry of the program's own that may fall due on any thread at any moment (a
  // notice): written at once between requests; while a request's block is open, held and written
  // right after the block ends, so that no block is cut in two.
  void WriteNotice(std::string_view text);

  // Bytes the file may reach before requests are written short; 0, the default, is no limit.
  void SetDailyLimit(std::uint64_t bytes);

  static constexpr std::size_t RequestHeadBytes = 100;
  static constexpr const char* LimitReachedText =
      "今天的日志已达到大小上限，此后收到的消息只记录开头和长度";

  // The file the next entry goes to.
  std::string FileName() const;

 private:
  TLogFile(std::string fileName, std::string directory, TClock clock);
  // The file for an entry written at `now`; Mutex_ held.
  std::string Target(TDateTime now) const;
  bool OverDailyLimit(const std::string& file) const;
  void Append(const std::string& file, const std::string& entries);

  const std::string FixedName_;  // empty for a daily log
  const std::string Directory_;
  const TClock Clock_;
  mutable std::mutex Mutex_;
  std::string Block_;  // the file of the request block in progress; empty between blocks
  std::vector<std::string> HeldNotices_;  // due while the block was open
  std::uint64_t DailyLimit_ = 0;
  std::string LimitNotedIn_;  // the file in which the limit's note was written
  TAppendFile Open_;
};

extern std::unique_ptr<TLogFile> LogFile;

// Write through the global LogFile when it exists; do nothing otherwise.
void WriteLog(std::string_view text);
void WriteLogRequest(std::string_view heading, std::string_view request);
void EndLogRequest();
void WriteLogNotice(std::string_view text);
