#pragma once
// A thread-safe, time- and size-limited memo for the results of slow operations (AWS
// round trips, file decoding). Entries expire after a fixed age; beyond the size limit the
// least recently used entry goes first. A computation that throws is not remembered.
// The lock is not held while computing, so two threads may compute the same key at once;
// the later result wins, which is harmless for the idempotent reads this serves.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelko {

using MemoClock = std::function<std::chrono::steady_clock::time_point()>;

template <typename K, typename V, typename Hash = std::hash<K>>
class TimedMemo {
 public:
  TimedMemo(std::chrono::milliseconds ttl, std::size_t max_entries, MemoClock clock = nullptr)
      : ttl_(ttl), max_entries_(max_entries), clock_(clock ? std::move(clock) : MemoClock(&std::chrono::steady_clock::now)) {}

  template <typename F>
  V get_or_compute(const K& key, F&& compute) {
    if (auto hit = get(key)) return std::move(*hit);
    V value = compute();
    put(key, value);
    return value;
  }

  std::optional<V> get(const K& key) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    if (clock_() - it->second->stored > ttl_) {
      order_.erase(it->second);
      index_.erase(it);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, it->second);  // most recently used first
    return it->second->value;
  }

  void put(const K& key, V value) {
    if (max_entries_ == 0) return;
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(value), clock_()});
    index_[key] = order_.begin();
    while (index_.size() > max_entries_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  // Forgets one key, so that the next look-up computes it afresh.
  void erase(const K& key) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

 private:
  struct Entry {
    K key;
    V value;
    std::chrono::steady_clock::time_point stored;
  };
  std::chrono::milliseconds ttl_;
  std::size_t max_entries_;
  MemoClock clock_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

// The memos of one object, emptied together (for example when its environment is evicted).
class MemoGroup {
 public:
  template <typename Memo>
  Memo& track(Memo& memo) {
    std::lock_guard lock(mutex_);
    clears_.push_back([&memo] { memo.clear(); });
    return memo;
  }
  void clear_all() {
    std::lock_guard lock(mutex_);
    for (auto& c : clears_) c();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> clears_;
};

}  // namespace zelko
