#include <gtest/gtest.h>

#include <set>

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

TEST(Wm3HashTable, IteratesBucketsInOrderAndChainsNewestFirst) {
  // String keys of one length share a bucket; the newest entry leads its chain.
  THashTable<String, int> t;
  t.insert(String("aa"), 1);
  t.insert(String("bb"), 2);
  t.insert(String("cc"), 3);
  String key;
  int* v = t.getFirst(&key);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(key.getText(), "cc");
  v = t.getNext(&key);
  EXPECT_STREQ(key.getText(), "bb");
  v = t.getNext(&key);
  EXPECT_STREQ(key.getText(), "aa");
  EXPECT_EQ(t.getNext(&key), nullptr);
}

TEST(Wm3HashTable, BucketOrderFollowsTheMultiplicativeHash) {
  // Bucket of h: floor(128 * frac(h * 0.6180339887...)); 1 -> 79, 2 -> 30, 3 -> 109.
  THashTable<int, int> t;
  for (int k : {1, 2, 3}) t.insert(k, k * 10);
  int key = 0;
  std::vector<int> order;
  for (int* v = t.getFirst(&key); v != nullptr; v = t.getNext(&key)) order.push_back(key);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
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
