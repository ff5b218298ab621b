/*
 * Ties the state text to its files: Load reads and parses, Save formats and replaces. A load,
 * change and save must share one exclusive lock, or another writer's change in between is lost.
 */
#include "sim/SimStoreUnit.h"

#include <utility>

#include "sim/SimSystem.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  // For a file in the root, such as "/state", cutting at the slash would leave an empty path.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TSimStore::TSimStore(std::string statePath) : StatePath_(std::move(statePath)) {}

std::string TSimStore::JournalPath() const {
  return DirectoryOf(StatePath_) + "/V9rfSim.journal";
}

bool TSimStore::StateExists() const {
  return SimSystem::FileExists(StatePath_);
}

TSimState TSimStore::Load() const {
  const std::optional<std::string> text = SimSystem::ReadFile(StatePath_);
  if (!text) {
    return TSimState();
  }
  try {
    return TSimState::Parse(*text);
  } catch (const TSimStateError& error) {
    // Parse knows just the line, so the path is added here.
    throw TSimStateError(StatePath_ + ": " + error.what());
  }
}

void TSimStore::Save(const TSimState& state) const {
  SimSystem::ReplaceFile(StatePath_, state.Format());
}

void TSimStore::AppendJournal(const std::string& line) const {
  SimSystem::AppendFile(JournalPath(), line + "\n");
}
