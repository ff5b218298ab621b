#include "sim/SimStoreUnit.h"

#include <stdexcept>
#include <utility>

#include "platform/FileSystem.h"

namespace {

// The state and the journal are as open as the umask allows, like the program's own files: the
// group may write them too where the state is shared with a group.
constexpr mode_t NewFileMode = 0666;

std::runtime_error FileError(const std::string& what, const std::string& path,
                             const TFileStatus& status) {
  return std::runtime_error(what + " " + path + ": " + status.Message());
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TSimStore::TSimStore(std::string statePath) : StatePath_(std::move(statePath)) {}

std::string TSimStore::JournalPath() const {
  return DirectoryOf(StatePath_) + "/V9rfSim.journal";
}

bool TSimStore::StateExists() const {
  return FileExists(StatePath_);
}

TSimState TSimStore::Load() const {
  const auto file = ReadWholeFile(StatePath_);
  if (!file) {
    if (file.Status.NotFound()) {
      return TSimState();
    }
    throw FileError("cannot read", StatePath_, file.Status);
  }
  try {
    return TSimState::Parse(file.Value);
  } catch (const TSimStateError& error) {
    throw TSimStateError(StatePath_ + ": " + error.what());
  }
}

void TSimStore::Save(const TSimState& state) const {
  const TFileStatus saved = ReplaceFile(StatePath_, state.Format(), NewFileMode);
  if (!saved) {
    throw FileError("cannot write", StatePath_, saved);
  }
}

void TSimStore::AppendJournal(const std::string& line) const {
  const std::string path = JournalPath();
  const TFileStatus appended = AppendToFile(path, line + "\n", TAppendTarget::AnyFile, NewFileMode);
  if (!appended) {
    throw FileError("cannot append to", path, appended);
  }
}
