#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The daily log: one time-stamped CR LF line per call, GBK bytes, the file opened, appended to
// and closed around each line. Writers inside the process are serialized, so no entry is lost or
// interleaved; an input/output failure drops the entry quietly, and so does anything at the path
// that is not a regular file (a symbolic link, a FIFO, a directory), which is never followed or
// waited on.
class TLogFile {
 public:
  explicit TLogFile(std::string fileName);  // touches no file

  // `text` is UTF-8; it is written as GBK after the stamp "yyyy-mm-dd hh:nn:ss ".
  void WriteLog(std::string_view text);

  const std::string FileName;

 private:
  std::mutex Mutex_;
};

extern std::unique_ptr<TLogFile> LogFile;

// Writes through the global LogFile when it exists; does nothing otherwise.
void WriteLog(std::string_view text);
