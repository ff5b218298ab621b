#include "doorlock/V9rfHostLibraryUnit.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>
#include <utility>

#include "doorlock/WinePrefixUnit.h"
#include "platform/ChildProcess.h"
#include "store/LogFileUnit.h"
#include "v9rf/V9rfHostProtocol.h"

namespace {

using TClock = std::chrono::steady_clock;

// A host that has not said hello by then never will: Wine itself starts in well under a second
// once its prefix is booted, which Prepare has done before.
constexpr std::chrono::seconds HelloTimeout{60};
// How long a host whose input was closed gets to end before it is killed.
constexpr std::chrono::seconds ExitTimeout{10};
constexpr std::chrono::milliseconds PollSlice{100};
constexpr std::int32_t NotConnected = StatusNotConnected;

// The DLL's path as Wine's programs see it: drive Z: is the root of the Linux file system.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

std::string Seconds(std::chrono::milliseconds timeout) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000.0);
  return text;
}

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string MissingFunctions(std::uint32_t found) {
  std::string names;
  const std::pair<std::uint32_t, const char*> functions[] = {
      {V9rfHost::FoundWrite, "WriteGuestCardA"},
      {V9rfHost::FoundRead, "GetGuestCardinfoA"},
      {V9rfHost::FoundErase, "CardEraseA"},
      {V9rfHost::FoundBuzzer, "Buzzer"}};
  for (const auto& [bit, name] : functions) {
    if ((found & bit) == 0) {
      names += (names.empty() ? "" : "、") + std::string(name);
    }
  }
  return names;
}

}  // namespace

TV9rfHostLibrary::TV9rfHostLibrary(TSettings settings, std::shared_ptr<TWinePrefix> prefix)
    : Settings_(std::move(settings)), Prefix_(std::move(prefix)) {}

TV9rfHostLibrary::~TV9rfHostLibrary() {
  Stopping_ = true;
  if (Starter_.joinable()) {
    Starter_.join();
  }
  const std::lock_guard lock(Mutex_);
  if (Host_) {
    Host_->CloseInput();
    int status = 0;
    if (!Host_->WaitExit(TClock::now() + ExitTimeout, status)) {
      Host_->Kill();
    }
    Host_.reset();
  }
}

std::chrono::milliseconds TV9rfHostLibrary::BackOff(std::uint64_t failures) {
  // The first failure restarts at once, so that one crash costs the next request well under a
  // second; a host that keeps failing is not restarted faster than this.
  if (failures <= 1) {
    return std::chrono::milliseconds(0);
  }
  const std::uint64_t steps = std::min<std::uint64_t>(failures - 2, 6);
  return std::min<std::chrono::milliseconds>(
      std::chrono::milliseconds(500 * (std::int64_t{1} << steps)), std::chrono::seconds(30));
}

void TV9rfHostLibrary::StartRequest() {
  const std::lock_guard lock(Mutex_);
  Budget_ = Settings_.CallTimeout;
  WriteReached_ = false;
}

void TV9rfHostLibrary::StartReadBack() {
  const std::lock_guard lock(Mutex_);
  // The wait before it was the driver's: the read-back has a whole bound of its own.
  Budget_ = Settings_.CallTimeout;
}

void TV9rfHostLibrary::EndRequest() {
  const std::lock_guard lock(Mutex_);
  Budget_.reset();
  WriteReached_ = false;
}

TClock::time_point TV9rfHostLibrary::Deadline() const {
  const TClock::time_point now = TClock::now();
  return now + (Budget_ ? *Budget_ : TClock::duration(Settings_.CallTimeout));
}

void TV9rfHostLibrary::Spend(TClock::time_point since) {
  if (Budget_) {
    *Budget_ = std::max(TClock::duration::zero(), *Budget_ - (TClock::now() - since));
  }
}

void TV9rfHostLibrary::ThrowUnknownOutcome() const {
  throw EV9rfHostFailure(State().LastReason);
}

std::string TV9rfHostLibrary::StatusText() const {
  const TState state = State();
  return "encoder host " + state.Phase + ", restarts: " + std::to_string(state.Restarts) +
         (state.LastReason.empty() ? "" : " (last: " + state.LastReason + ")");
}

TV9rfHostLibrary::TState TV9rfHostLibrary::State() const {
  // Never waits for a call in progress: the status line is drawn on the window's thread.
  const std::lock_guard lock(StatusMutex_);
  return Status_;
}

void TV9rfHostLibrary::SetPhase(TPhase phase) {
  Phase_ = phase;
  const std::lock_guard lock(StatusMutex_);
  Status_.Phase = phase == TPhase::Ready      ? "ready"
                  : phase == TPhase::Starting ? "starting"
                                              : "not running";
}

bool TV9rfHostLibrary::Available(std::string& reason) {
  std::unique_lock lock(Mutex_);
  if (Phase_ == TPhase::Stopped || (Phase_ == TPhase::Failed && TClock::now() >= NextStart_)) {
    StartHost(lock);
  }
  if (Budget_) {
    const TClock::time_point since = TClock::now();
    Changed_.wait_until(lock, Deadline(), [this] { return Phase_ != TPhase::Starting; });
    Spend(since);
  }
  switch (Phase_) {
    case TPhase::Ready:
      return true;
    case TPhase::Starting:
      reason = "编码器宿主进程尚未启动完毕（" + Settings_.DllPath + "）";
      return false;
    default:
      reason = FailReason_;
      return false;
  }
}

void TV9rfHostLibrary::StartHost(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  // The starter sets its phase as its last step, so it has ended or is about to.
  if (Starter_.joinable()) {
    Starter_.join();
  }
  SetPhase(TPhase::Starting);
  Starter_ = std::thread([this] { RunStart(); });
}

void TV9rfHostLibrary::RunStart() {
  std::string reason;
  std::unique_ptr<TChildProcess> host;
  std::uint32_t found = 0;
  if (Prefix_->Prepare(reason, &Stopping_)) {
    try {
      host = std::make_unique<TChildProcess>(
          std::vector<std::string>{Settings_.LoaderPath, Settings_.HostPath,
                                   WindowsPath(Settings_.DllPath)},
          Prefix_->Environment());
    } catch (const std::system_error& error) {
      reason = "Wine 无法启动编码器宿主进程（" + Settings_.LoaderPath + "：" +
               error.code().message() + "）";
      if (Settings_.LoaderPath.ends_with("/wine")) {
        reason +=
            "：32 位的 DLL 需要 32 位的 Wine（dpkg --add-architecture i386；apt install wine32）";
      }
    }
  }
  if (host) {
    char header[V9rfHost::HeaderSize];
    const auto until = TClock::now() + HelloTimeout;
    TChildProcess::TResult got = TChildProcess::TResult::TimedOut;
    while (!Stopping_ && TClock::now() < until &&
           (got = host->Read(header, sizeof header, TClock::now() + PollSlice)) ==
               TChildProcess::TResult::TimedOut) {
    }
    std::string payload;
    V9rfHost::THeader head{};
    if (got == TChildProcess::TResult::Done) {
      head = V9rfHost::ReadHeader(header);
      // A hello of any other length is refused below without reading it.
      if (head.Length == V9rfHost::HelloPayload) {
        payload.assign(head.Length, '\0');
        got = host->Read(payload.data(), payload.size(), TClock::now() + PollSlice * 10);
      }
    }
    std::uint32_t magic = 0, version = 0, pointerSize = 0, processId = 0, loadError = 0;
    V9rfHost::TFrameReader in(payload.data(), payload.size());
    if (got == TChildProcess::TResult::Closed) {
      int status = 0;
      host->WaitExit(TClock::now() + ExitTimeout, status);
      reason = "编码器宿主进程启动后即退出（" + Settings_.HostPath + "，退出状态 " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
               "）";
      if (Settings_.LoaderPath.ends_with("/wine")) {
        reason += "：这台机器的 Wine 可能无法运行 32 位程序（需要 wine32）";
      }
    } else if (got != TChildProcess::TResult::Done) {
      reason = "编码器宿主进程没有在 " + std::to_string(HelloTimeout.count()) + " 秒内应答";
    } else if (head.Kind != V9rfHost::Hello || head.Length != V9rfHost::HelloPayload ||
               !in.Word(magic) || !in.Word(version) || !in.Word(pointerSize) || !in.Word(found) ||
               !in.Word(processId) || !in.Word(loadError) || magic != V9rfHost::Magic ||
               version != V9rfHost::Version) {
      reason = "编码器宿主进程的应答无效（" + Settings_.HostPath + "）";
    } else if (Settings_.DllBits != 0 &&
               pointerSize * 8 != static_cast<std::uint32_t>(Settings_.DllBits)) {
      reason = "编码器宿主进程是 " + std::to_string(pointerSize * 8) + " 位的，而 " +
               Settings_.DllPath + " 是 " + std::to_string(Settings_.DllBits) + " 位的 DLL";
    } else if (loadError != 0) {
      reason = "Wine 无法加载 " + Settings_.DllPath + "（Windows 错误 " +
               std::to_string(loadError) + "）";
    } else if ((found & V9rfHost::FoundAll) != V9rfHost::FoundAll) {
      reason = Settings_.DllPath + " 缺少函数 " + MissingFunctions(found);
    }
    if (!reason.empty()) {
      host.reset();
    }
  }
  const std::lock_guard lock(Mutex_);
  if (host) {
    Host_ = std::move(host);
    Simulated_ = (found & V9rfHost::FoundSimulator) != 0;
    if (Simulated_ && !SimulatedReported_) {
      SimulatedReported_ = true;
      // The hello may come while a card is being issued: the notice waits for its block's end.
      WriteLogNotice(SimulatedCardsNotice);
    }
    SetPhase(TPhase::Ready);
  } else {
    // The first failure to start is a start message: the log and standard error say why. A
    // start the program's stop cut short failed at nothing.
    if (!StartReported_ && !Stopping_) {
      StartReported_ = true;
      WriteLogNotice(reason);
      std::cerr << "doorlock: " << reason << std::endl;
    }
    SetPhase(TPhase::Failed);
    FailReason_ = reason;
    ++FailuresInARow_;
    NextStart_ = TClock::now() + BackOff(FailuresInARow_);
  }
  Changed_.notify_all();
}

void TV9rfHostLibrary::Fail(const std::string& reason) {
  if (Host_) {
    Host_->Kill();
    Host_.reset();
  }
  SetPhase(TPhase::Failed);
  FailReason_ = "编码器宿主进程已被结束：" + reason;
  {
    const std::lock_guard lock(StatusMutex_);
    ++Status_.Restarts;
    Status_.LastReason = reason;
  }
  ++FailuresInARow_;
  NextStart_ = TClock::now() + BackOff(FailuresInARow_);
  WriteLog("编码器宿主进程已被结束：" + reason);
  // One failure costs the next request no start: the new host is on its way now.
  if (BackOff(FailuresInARow_).count() == 0 && !Stopping_) {
    if (Starter_.joinable()) {
      Starter_.join();
    }
    SetPhase(TPhase::Starting);
    Starter_ = std::thread([this] { RunStart(); });
  }
}

std::optional<TV9rfHostLibrary::TReply> TV9rfHostLibrary::Call(std::uint32_t kind,
                                                               const std::string& arguments,
                                                               std::size_t bufferCount) {
  std::unique_lock lock(Mutex_);
  LastCallReached_ = false;
  if (Phase_ != TPhase::Ready || !Host_) {
    return std::nullopt;
  }
  const std::uint32_t id = ++NextId_;
  V9rfHost::TFrameWriter frame(kind, id);
  frame.Raw(arguments);
  if (!frame.Fits()) {
    // The arguments' limits keep every call within a frame; one that is not is refused here.
    WriteLog("编码器库的调用参数过长（" + std::to_string(arguments.size()) + " 字节），未发出");
    return std::nullopt;
  }
  const std::string& request = frame.Frame();
  const TClock::time_point since = TClock::now();
  const auto deadline = Deadline();
  // Every way out takes its time off the request's budget.
  struct TSpent {
    TV9rfHostLibrary& Library;
    TClock::time_point Since;
    ~TSpent() { Library.Spend(Since); }
  } spent{*this, since};

  using TResult = TChildProcess::TResult;
  const std::string late = "编码器库的调用超过了 " + Seconds(Settings_.CallTimeout) + " 秒的时限";
  const std::string gone = "编码器宿主进程意外退出";
  TResult step = Host_->Write(request, deadline);
  if (step != TResult::Done) {
    // Not all of the call reached the host: it cannot have called the library.
    Fail(step == TResult::TimedOut ? late : gone);
    return std::nullopt;
  }
  LastCallReached_ = true;
  char header[V9rfHost::HeaderSize];
  step = Host_->Read(header, sizeof header, deadline);
  if (step != TResult::Done) {
    Fail(step == TResult::TimedOut ? late : gone);
    return std::nullopt;
  }
  const V9rfHost::THeader head = V9rfHost::ReadHeader(header);
  if (head.Length > V9rfHost::MaxPayload) {
    Fail("编码器宿主进程发来了无效的数据");
    return std::nullopt;
  }
  std::string payload(head.Length, '\0');
  step = Host_->Read(payload.data(), payload.size(), deadline);
  if (step != TResult::Done) {
    Fail(step == TResult::TimedOut ? late : gone);
    return std::nullopt;
  }
  V9rfHost::TFrameReader in(payload.data(), payload.size());
  if (head.Kind == V9rfHost::Crash) {
    std::uint32_t code = 0, low = 0, high = 0;
    in.Word(code), in.Word(low), in.Word(high);
    Fail("编码器库崩溃（异常代码 " + Hex(code, 8) + "，地址 " +
         Hex((static_cast<std::uint64_t>(high) << 32) | low, 8) + "）");
    return std::nullopt;
  }
  TReply reply;
  std::uint32_t overrun = 0;
  std::uint32_t count = 0;
  bool valid = head.Kind == V9rfHost::Result && head.Id == id && in.Signed(reply.Result) &&
               in.Word(overrun) && in.Word(count) && count == bufferCount;
  reply.Buffers.resize(bufferCount);
  for (std::size_t i = 0; valid && i < bufferCount; ++i) {
    valid = in.Text(reply.Buffers[i]);
  }
  if (!valid || !in.AtEnd()) {
    Fail("编码器宿主进程发来了无效的数据");
    return std::nullopt;
  }
  if (overrun != 0) {
    WriteLog("编码器库写出了输出缓冲区的范围（" + Settings_.DllPath + "）");
  }
  FailuresInARow_ = 0;
  return reply;
}

namespace {

std::string Word(std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  return std::string(bytes, 4);
}

std::string Text(const char* text) {
  const std::string bytes = text != nullptr ? text : "";
  return Word(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// Copies a returned buffer into the caller's, never past `size`.
void CopyBuffer(const std::string& from, char* to, std::size_t size) {
  if (to != nullptr) {
    std::memcpy(to, from.data(), std::min(from.size(), size));
  }
}

}  // namespace

std::int32_t TV9rfHostLibrary::WriteGuestCardA(std::int32_t hotel, std::uint8_t sequence,
                                               std::int32_t reserved, std::uint8_t llock,
                                               const char* validityEnd, const char* room,
                                               char* buffer129) {
  const std::optional<TReply> reply = Call(
      V9rfHost::Write,
      Word(static_cast<std::uint32_t>(hotel)) + Word(sequence) +
          Word(static_cast<std::uint32_t>(reserved)) + Word(llock) + Text(validityEnd) + Text(room),
      1);
  if (!reply && !LastCallReached_) {
    return NotConnected;
  }
  if (!reply) {
    // The write reached the host, and the host is gone: whether a card was written is unknown.
    ThrowUnknownOutcome();
  }
  {
    const std::lock_guard lock(Mutex_);
    WriteReached_ = Budget_.has_value();
  }
  CopyBuffer(reply->Buffers[0], buffer129, V9rfHost::WriteBufferSize);
  return reply->Result;
}

std::int32_t TV9rfHostLibrary::GetGuestCardinfoA(std::int32_t hotel, char* buffer128,
                                                 char* info128) {
  const std::optional<TReply> reply =
      Call(V9rfHost::Read, Word(static_cast<std::uint32_t>(hotel)), 2);
  if (!reply) {
    bool afterWrite = false;
    {
      const std::lock_guard lock(Mutex_);
      afterWrite = WriteReached_;
    }
    // The read-back of a write the library returned from: without it, the card is unknown.
    if (afterWrite) {
      ThrowUnknownOutcome();
    }
    return NotConnected;
  }
  CopyBuffer(reply->Buffers[0], buffer128, V9rfHost::InfoBufferSize);
  CopyBuffer(reply->Buffers[1], info128, V9rfHost::InfoBufferSize);
  return reply->Result;
}

std::int16_t TV9rfHostLibrary::CardEraseA(std::int32_t hotel, char* buffer132) {
  const std::optional<TReply> reply =
      Call(V9rfHost::Erase, Word(static_cast<std::uint32_t>(hotel)), 1);
  if (!reply) {
    return NotConnected;
  }
  CopyBuffer(reply->Buffers[0], buffer132, V9rfHost::EraseBufferSize);
  return static_cast<std::int16_t>(reply->Result);
}

std::int32_t TV9rfHostLibrary::Buzzer(std::int32_t argument) {
  const std::optional<TReply> reply =
      Call(V9rfHost::Buzzer, Word(static_cast<std::uint32_t>(argument)), 0);
  return reply ? reply->Result : NotConnected;
}
