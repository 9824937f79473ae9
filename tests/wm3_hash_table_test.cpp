#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wm3/hash_table.h"
#include "wm3/string.h"

using Wm3::String;
using Wm3::THashTable;

TEST(Wm3HashTable, InsertFindRemove) {
  THashTable<String, String> t;
  EXPECT_TRUE(t.insert(String("versionhash"), String("abc")));
  EXPECT_FALSE(t.insert(String("versionhash"), String("new")));
  ASSERT_NE(t.find(String("versionhash")), nullptr);
  EXPECT_STREQ(t.find(String("versionhash"))->getText(), "abc");
  EXPECT_EQ(t.getQuantity(), 1);
  EXPECT_EQ(t.find(String("versionHash")), nullptr);
  EXPECT_FALSE(t.remove(String("other")));
  EXPECT_TRUE(t.remove(String("versionhash")));
  EXPECT_EQ(t.find(String("versionhash")), nullptr);
  EXPECT_EQ(t.getQuantity(), 0);
}

namespace {

std::string keyText(int key) { return std::to_string(key); }
std::string keyText(const String& key) {
  return std::string(key.getText(), static_cast<std::size_t>(key.getLength()));
}

// Every key the table should hold is found with its value, a key it should not
// hold is not, and one iteration visits each held entry exactly once.
template <class K>
void expectHolds(THashTable<K, int>& table, const std::vector<std::pair<K, int>>& held,
                 const std::vector<K>& absent, const std::string& what) {
  EXPECT_EQ(table.getQuantity(), static_cast<int>(held.size())) << what;
  std::map<std::string, int> expected;
  for (const auto& [key, value] : held) {
    expected[keyText(key)] = value;
    const int* found = table.find(key);
    ASSERT_NE(found, nullptr) << what << ": " << keyText(key);
    EXPECT_EQ(*found, value) << what;
  }
  for (const K& key : absent) EXPECT_EQ(table.find(key), nullptr) << what << ": " << keyText(key);
  std::map<std::string, int> visited;
  K key{};
  for (int* v = table.getFirst(&key); v != nullptr; v = table.getNext(&key)) {
    EXPECT_TRUE(visited.emplace(keyText(key), *v).second) << what << ": visited twice";
  }
  EXPECT_EQ(visited, expected) << what;
}

// Drops a key from the list of held entries.
template <class K>
void forget(std::vector<std::pair<K, int>>& held, const K& key) {
  held.erase(std::remove_if(held.begin(), held.end(), [&](const auto& e) { return e.first == key; }),
             held.end());
}

}  // namespace

// Keys that share a bucket (multiples of the table's size; every key in a
// table of one bucket; the extremes of int) behave as keys that do not.
TEST(Wm3HashTable, EveryKeyIsFoundAndVisitedOnceWhateverItsBucket) {
  const struct {
    const char* what;
    int tableSize;
    std::vector<int> keys;
  } cases[] = {
      {"spread keys", 128, {}},
      {"one bucket", 1, {}},
      {"odd size", 7, {}},
      {"multiples of the size", 128, {0, 128, 256, -128, 128 * 1000, 1 << 30}},
      {"extremes", 128, {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX}},
      {"size zero", 0, {-5, 0, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int> keys = c.keys;
    if (keys.empty()) {
      for (int k = -150; k < 350; ++k) keys.push_back(k * 7);
    }
    THashTable<int, int> table(c.tableSize);
    std::vector<std::pair<int, int>> held;
    for (int k : keys) {
      EXPECT_TRUE(table.insert(k, k ^ 0x5a5a)) << c.what;
      held.emplace_back(k, k ^ 0x5a5a);
    }
    for (int k : keys) EXPECT_FALSE(table.insert(k, 0)) << c.what << ": second insert of " << k;
    expectHolds(table, held, {}, c.what);

    // Removing every other key (in insertion order, so from the middle of
    // chains as well as their heads and tails) leaves the rest intact.
    std::vector<int> removed;
    for (std::size_t i = 0; i < keys.size(); i += 2) {
      EXPECT_TRUE(table.remove(keys[i])) << c.what;
      EXPECT_FALSE(table.remove(keys[i])) << c.what;
      forget(held, keys[i]);
      removed.push_back(keys[i]);
    }
    expectHolds(table, held, removed, std::string(c.what) + ", after removals");

    table.removeAll();
    expectHolds(table, {}, keys, std::string(c.what) + ", after removeAll");
    EXPECT_TRUE(table.insert(keys.back(), 1)) << c.what;
    expectHolds(table, {{keys.back(), 1}}, {}, std::string(c.what) + ", refilled");
  }
}

// Strings are bucketed by their length and a user hash may put every key in
// one bucket: equal keys are still told apart by their whole text.
TEST(Wm3HashTable, StringKeysAndAUserHash) {
  const std::vector<String> sameLength = {String("alpha"), String("bravo"), String("Alpha"), String("delta"),
                                          String(5, "a\0pha")};
  THashTable<String, int> byLength;
  THashTable<String, int> byUser;
  byUser.setUserHash([](const String&) { return -17; });
  for (THashTable<String, int>* table : {&byLength, &byUser}) {
    std::vector<std::pair<String, int>> held;
    for (std::size_t i = 0; i < sameLength.size(); ++i) {
      EXPECT_TRUE(table->insert(sameLength[i], static_cast<int>(i)));
      held.emplace_back(sameLength[i], static_cast<int>(i));
    }
    expectHolds(*table, held, {String("gamma"), String("alph"), String("alphas")}, "strings");
    EXPECT_TRUE(table->remove(String("Alpha")));
    forget(held, String("Alpha"));
    expectHolds(*table, held, {String("Alpha")}, "strings after a removal");
  }
}

// An entry removed while an iteration runs is never visited, whether the
// iteration stands on it (it comes next) or comes to it later, and nothing
// else is missed. A twin table filled alike tells which entry comes next.
TEST(Wm3HashTable, EntriesRemovedDuringAnIterationAreNotVisited) {
  for (int tableSize : {1, 3, 128}) {
    THashTable<int, int> table(tableSize);
    THashTable<int, int> twin(tableSize);
    for (int k = 0; k < 40; ++k) {
      table.insert(k * 5, k);
      twin.insert(k * 5, k);
    }
    std::vector<int> order;
    int key = 0;
    for (int* v = twin.getFirst(&key); v != nullptr; v = twin.getNext(&key)) order.push_back(key);
    ASSERT_EQ(order.size(), 40u);

    std::set<int> visited;
    std::set<int> removed;
    for (int* v = table.getFirst(&key); v != nullptr; v = table.getNext(&key)) {
      EXPECT_EQ(*v * 5, key);
      EXPECT_TRUE(visited.insert(key).second) << key;
      EXPECT_EQ(removed.count(key), 0u) << "removed " << key << " was visited; table size " << tableSize;
      const std::size_t at =
          static_cast<std::size_t>(std::find(order.begin(), order.end(), key) - order.begin());
      for (std::size_t ahead : {at + 1, at + 3}) {
        if (ahead < order.size() && removed.count(order[ahead]) == 0) {
          EXPECT_TRUE(table.remove(order[ahead]));
          removed.insert(order[ahead]);
        }
      }
    }
    EXPECT_EQ(visited.size() + removed.size(), 40u) << "table size " << tableSize;
    EXPECT_EQ(table.getQuantity(), static_cast<int>(visited.size()));
  }
}

TEST(Wm3HashTable, CallerMayRemoveTheReturnedEntryWhileIterating) {
  THashTable<int, int> t;
  for (int k = 0; k < 300; ++k) t.insert(k, k);
  std::set<int> seen;
  int key = 0;
  for (int* v = t.getFirst(&key); v != nullptr; v = t.getNext(&key)) {
    EXPECT_EQ(*v, key);
    EXPECT_TRUE(seen.insert(key).second);
    EXPECT_TRUE(t.remove(key));
  }
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(t.getQuantity(), 0);
  EXPECT_EQ(t.getFirst(&key), nullptr);
}
