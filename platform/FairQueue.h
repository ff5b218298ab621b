#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

// Items waiting for one server, taken in turns across client addresses: the addresses wait in the
// order in which they started waiting, and each turn serves the first item of the address at the
// head, which then goes to the tail when it has more waiting. An address that starts waiting goes
// to the tail, never ahead of one already waiting, so however many addresses a client takes, an
// address waits for at most one item of each address ahead of it. Decided by arrivals and turns
// alone (no clock). Not thread-safe.
template <class TItem>
class TFairQueue {
 public:
  // `perAddress` is how many items one address may have waiting at once; 0 is no limit.
  explicit TFairQueue(std::size_t perAddress = 0) : PerAddress_(perAddress) {}

  // Queues `item` behind the address's own; false, and nothing queued, when the address already
  // has as many waiting as it may.
  bool Push(std::uint32_t address, TItem item) {
    const auto [found, added] = Waiting_.try_emplace(address);
    std::deque<TItem>& items = found->second;
    if (PerAddress_ != 0 && items.size() >= PerAddress_) {
      return false;
    }
    items.push_back(std::move(item));
    if (added) {
      Turns_.push_back(address);
    }
    ++Size_;
    return true;
  }

  bool Empty() const { return Size_ == 0; }
  // Items waiting, all addresses together.
  std::size_t Size() const { return Size_; }
  std::size_t WaitingOf(std::uint32_t address) const {
    const auto found = Waiting_.find(address);
    return found == Waiting_.end() ? 0 : found->second.size();
  }

  // The item whose turn it is; the queue must not be empty.
  TItem Pop() {
    const std::uint32_t address = Turns_.front();
    Turns_.pop_front();
    const auto found = Waiting_.find(address);
    TItem item = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) {
      Waiting_.erase(found);
    } else {
      Turns_.push_back(address);
    }
    --Size_;
    return item;
  }

 private:
  std::size_t PerAddress_;
  std::unordered_map<std::uint32_t, std::deque<TItem>> Waiting_;
  std::deque<std::uint32_t> Turns_;  // addresses with items waiting, the next turn's first
  std::size_t Size_ = 0;
};
