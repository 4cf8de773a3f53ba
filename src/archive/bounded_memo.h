#pragma once
// A memo of at most `capacity` facts that several threads share: past its
// capacity the oldest fact is forgotten, which costs no more than a second
// look at what it described.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "core/locked.h"

namespace orvane {

template <class Key, class Value>
class BoundedMemo {
 public:
  explicit BoundedMemo(std::size_t capacity) : capacity_(capacity) {}

  std::optional<Value> find(const Key& key) const {
    auto facts = facts_.lock();
    const auto found = facts->values.find(key);
    if (found == facts->values.end()) return std::nullopt;
    return found->second;
  }

  void remember(const Key& key, Value value) {
    auto facts = facts_.lock();
    const auto [at, added] = facts->values.insert_or_assign(key, std::move(value));
    if (!added) return;
    facts->oldest_first.push_back(at);
    if (facts->oldest_first.size() > capacity_) {
      facts->values.erase(facts->oldest_first.front());
      facts->oldest_first.pop_front();
    }
  }

 private:
  // Only an allocation can throw while the lock is held, which at worst
  // leaves one fact that is never forgotten: the poisoned flag is not needed.
  struct Facts {
    std::map<Key, Value> values;
    std::deque<typename std::map<Key, Value>::iterator> oldest_first;
  };
  const std::size_t capacity_;
  mutable Locked<Facts> facts_;
};

}  // namespace orvane
