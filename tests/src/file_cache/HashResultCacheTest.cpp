/*
 * Stores hash results by path and checks what Put answers, what Get then returns and which entries
 * make way when the cache is full.
 */
#include <gtest/gtest.h>

#include "src/file_cache/HashResultCache.h"

namespace {

using PutResult = HashResultCache::PutResult;

TEST(HashResultCacheTest, OnlyAWholeHashIsStored) {
  HashResultCache cache;
  const std::string hash(64, 'a');
  // With 63 characters the entry is created, but its hash stays empty.
  EXPECT_EQ(cache.Put("/a", FileType::kExec, 1, 2, hash.substr(1), 0), PutResult::kCreated);
  EXPECT_EQ(cache.Get("/a")->hash, "");
  EXPECT_EQ(cache.Put("/a", FileType::kExec, 1, 2, hash, 0), PutResult::kUpdated);
  EXPECT_EQ(cache.Put("/a", FileType::kExec, 1, 2, hash, 0), PutResult::kUnchanged);
  // The changed number makes this an update, yet an empty hash does not erase the stored one, and
  // the type stays as first set.
  EXPECT_EQ(cache.Put("/a", FileType::kWeb, 1, 3, "", 0), PutResult::kUpdated);
  EXPECT_EQ(cache.Get("/a")->hash, hash);
  EXPECT_EQ(cache.Get("/a")->type, FileType::kExec);
}

TEST(HashResultCacheTest, AFullCacheDropsTheTenthThatWasStoredLongestAgo) {
  HashResultCache cache;
  const auto put = [&](int number, uint64_t size = 1) {
    cache.Put(std::to_string(number), FileType::kOther, 0, size, "", 0);
  };
  const auto held = [&] {
    std::vector<int> numbers;
    for (int number = 0; number < 30; ++number) {
      if (cache.Get(std::to_string(number))) numbers.push_back(number);
    }
    return numbers;
  };

  ASSERT_TRUE(cache.SetCapacity(20));
  for (const int32_t refused : {0, -1, 1'000'001}) EXPECT_FALSE(cache.SetCapacity(refused));
  for (int number = 0; number < 20; ++number) put(number);
  put(0, /*size=*/2);  // a change makes it the youngest
  put(1);              // the same again does not
  ASSERT_EQ(held().size(), 20);
  // A tenth of 20 is 2, so 1 and 2 go and 20 comes in, leaving 19. Looking entries up in held()
  // has not made them younger.
  put(20);
  EXPECT_EQ(held().size(), 19);
  EXPECT_FALSE(cache.Get("1") || cache.Get("2"));

  cache.SetCapacity(3);
  put(21);
  EXPECT_EQ(held(), (std::vector{0, 20, 21}));
}

}  // namespace
