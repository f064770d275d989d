#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/Package.h"

namespace {

using PackageRef = vrn::scoped_refptr<vrn::PackageImpl>;

// A package whose body is `fill` repeated.
PackageRef Filled(int body_size, char fill) {
  PackageRef package = vrn::PackageImpl::Create("head", body_size);
  std::fill_n(package->buffer() + package->HeadSize(), body_size, fill);
  return package;
}

bool Holds(const vrn::Package& package, int body_size, char fill) {
  return std::string(package.Data(), package.HeadSize()) == "head" &&
         package.BodySize() == body_size &&
         std::string(package.Body(), body_size) == std::string(body_size, fill);
}

// Packages that live at once never share memory, and one that was let go leaves nothing behind in
// the next, whatever their sizes.
TEST(PackageTest, LivePackagesKeepTheirBytesAcrossReuse) {
  const std::vector<int> sizes = {1, 100, 108, 109, 500, 2000, 4000, 4100, 70'000, 5 * 1024 * 1024};
  for (int round = 0; round < 3; ++round) {
    std::vector<PackageRef> live;
    for (size_t i = 0; i < sizes.size(); ++i) {
      live.push_back(Filled(sizes[i], static_cast<char>('a' + i + round)));
      live.push_back(Filled(sizes[i], static_cast<char>('A' + i + round)));
    }
    for (size_t i = 0; i < live.size(); ++i) {
      const size_t size = i / 2;
      const char fill = static_cast<char>((i % 2 ? 'A' : 'a') + size + round);
      EXPECT_TRUE(Holds(*live[i], sizes[size], fill)) << "size " << sizes[size];
    }
  }
}

// However many packages of one size are let go at once, no more than 256 KiB of their memory is
// kept for the next ones.
TEST(PackageTest, ReleasedPackagesOfEachSizeKeepABoundedAmountOfMemory) {
  constexpr size_t kKeptBytesPerSize = 256 * 1024;
  for (const int body_size : {1, 500, 4000}) {
    const size_t size = sizeof(vrn::PackageImpl) + std::string_view("head").size() + body_size;
    std::vector<PackageRef> packages(4 * kKeptBytesPerSize / size);
    for (PackageRef& package : packages) package = Filled(body_size, 'x');
    packages.clear();
    EXPECT_EQ(vrn::internal::PackageBlocks::KeptBytes(size), kKeptBytesPerSize)
        << "body " << body_size;
  }
}

// As between a connection and a worker: one thread makes packages and another lets them go.
TEST(PackageTest, PackagesMadeOnOneThreadAndReleasedOnAnother) {
  constexpr int kPackages = 20'000;
  std::vector<PackageRef> made(kPackages);
  std::thread maker([&] {
    for (int i = 0; i < kPackages; ++i) made[i] = Filled(i % 600, static_cast<char>(i));
  });
  maker.join();

  std::thread releaser([&] { made.clear(); });
  std::vector<PackageRef> again;
  for (int i = 0; i < kPackages / 4; ++i) again.push_back(Filled(i % 600, static_cast<char>(i)));
  releaser.join();
  for (int i = 0; i < kPackages / 4; ++i) {
    ASSERT_TRUE(Holds(*again[i], i % 600, static_cast<char>(i)));
  }
}

}  // namespace
