#pragma once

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
// Everything else, backslashes among it, is written as it comes.
class TLogFile {
 public:
  explicit TLogFile(std::string fileName);  // touches no file

  // A one-line entry: `text` is UTF-8; it is written as GBK after the stamp
  // "yyyy-mm-dd hh:nn:ss ".
  void WriteLog(std::string_view text);
  // An entry that keeps the line breaks of `text`: the lines after a break carry no stamp.
  void WriteLogLines(std::string_view text);

  const std::string FileName;

 private:
  void Append(std::string_view text, bool keepLineBreaks);

  std::mutex Mutex_;
};

extern std::unique_ptr<TLogFile> LogFile;

// Write through the global LogFile when it exists; do nothing otherwise.
void WriteLog(std::string_view text);
void WriteLogLines(std::string_view text);
