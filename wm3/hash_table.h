// Wm3::THashTable: a fixed-size chained hash table.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "wm3/string.h"

namespace Wm3 {

// The value a key is bucketed by: its first four bytes as an unsigned 32-bit
// number. For an int that is the value; for a String it is its length.
inline std::uint32_t hashKeyValue(int key) { return static_cast<std::uint32_t>(key); }
inline std::uint32_t hashKeyValue(const String& key) { return static_cast<std::uint32_t>(key.getLength()); }
template <class K>
std::uint32_t hashKeyValue(const K& key) {
  static_assert(std::is_trivially_copyable_v<K>, "give the key type a hashKeyValue overload");
  std::uint32_t value = 0;
  std::memcpy(&value, &key, sizeof(K) < sizeof(value) ? sizeof(K) : sizeof(value));
  return value;
}

template <class K, class V>
class THashTable {
 public:
  using HashFunction = int (*)(const K&);

  explicit THashTable(int tableSize = 128) : tableSize_(tableSize > 0 ? tableSize : 1) {
    table_ = new Entry*[static_cast<unsigned>(tableSize_)]();
  }
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;
  virtual ~THashTable() {
    removeAll();
    delete[] table_;
  }

  void setUserHash(HashFunction function) { userHash_ = function; }
  int getQuantity() const { return quantity_; }

  // False, and nothing changes, when the key is already present.
  bool insert(const K& key, const V& value) {
    int b = bucketOf(key);
    for (Entry* e = table_[b]; e != nullptr; e = e->next) {
      if (e->key == key) return false;
    }
    table_[b] = new Entry{key, value, table_[b]};
    ++quantity_;
    return true;
  }

  V* find(const K& key) const {
    for (Entry* e = table_[bucketOf(key)]; e != nullptr; e = e->next) {
      if (e->key == key) return &e->value;
    }
    return nullptr;
  }

  bool remove(const K& key) {
    int b = bucketOf(key);
    for (Entry** link = &table_[b]; *link != nullptr; link = &(*link)->next) {
      Entry* e = *link;
      if (e->key == key) {
        // A running iteration never steps onto a released entry.
        if (iterEntry_ == e) stepPast(e);
        *link = e->next;
        delete e;
        --quantity_;
        return true;
      }
    }
    return false;
  }

  // Iteration: lowest bucket first, each chain newest first. The iterator
  // moves on before the entry is returned, so the caller may remove it.
  V* getFirst(K* key) {
    seekBucket(0);
    return takeCurrent(key);
  }
  V* getNext(K* key) { return takeCurrent(key); }

  void removeAll() {
    for (int b = 0; b < tableSize_; ++b) {
      while (table_[b] != nullptr) {
        Entry* e = table_[b];
        table_[b] = e->next;
        delete e;
      }
    }
    quantity_ = 0;
    iterEntry_ = nullptr;
  }

 private:
  struct Entry {
    K key;
    V value;
    Entry* next;
  };

  int bucketOf(const K& key) const {
    std::uint32_t value =
        userHash_ != nullptr ? static_cast<std::uint32_t>(userHash_(key)) : hashKeyValue(key);
    std::uint32_t h = value % static_cast<std::uint32_t>(tableSize_);
    static const double kGolden = (std::sqrt(5.0) - 1.0) / 2.0;
    double product = h * kGolden;
    double fraction = product - std::floor(product);
    int bucket = static_cast<int>(std::floor(tableSize_ * fraction));
    return bucket < tableSize_ ? bucket : tableSize_ - 1;
  }

  // Points the iterator at the head of the first non-empty bucket from `from` on.
  void seekBucket(int from) {
    int b = from;
    while (b < tableSize_ && table_[b] == nullptr) ++b;
    iterBucket_ = b;
    iterEntry_ = b < tableSize_ ? table_[b] : nullptr;
  }

  // Moves the iterator past `entry`, which lies in bucket iterBucket_.
  void stepPast(const Entry* entry) {
    if (entry->next != nullptr) {
      iterEntry_ = entry->next;
    } else {
      seekBucket(iterBucket_ + 1);
    }
  }

  V* takeCurrent(K* key) {
    Entry* current = iterEntry_;
    if (current == nullptr) return nullptr;
    if (key != nullptr) *key = current->key;
    stepPast(current);
    return &current->value;
  }

  HashFunction userHash_ = nullptr;
  int tableSize_;
  int quantity_ = 0;
  Entry** table_ = nullptr;
  int iterBucket_ = 0;
  Entry* iterEntry_ = nullptr;
};

}  // namespace Wm3
