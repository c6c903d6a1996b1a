#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zuvi::platform {
namespace {

// zlib is a library every build of this program links.
constexpr const char* kLibrary = "libz.so.1";

TEST(SharedLibraryTest, FunctionsOfALoadedLibraryCanBeCalled) {
  auto lib = SharedLibrary::Open(kLibrary);
  ASSERT_TRUE(lib) << lib.error().message();
  using Version = const char* (*)();
  auto version = (*lib)->Function<Version>("zlibVersion");
  ASSERT_TRUE(version) << version.error().message();
  const char* v = (*version)();
  ASSERT_NE(v, nullptr);
  EXPECT_GT(std::strlen(v), 0u);
}

TEST(SharedLibraryTest, WhatCannotBeFoundIsNamedInTheError) {
  auto missing = SharedLibrary::Open("libzuvi-no-such-library.so.7");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("cannot load libzuvi-no-such-library.so.7: "))
      << missing.error().message();

  auto lib = SharedLibrary::Open(kLibrary);
  ASSERT_TRUE(lib) << lib.error().message();
  auto symbol = (*lib)->Symbol("zuvi_no_such_symbol");
  ASSERT_FALSE(symbol);
  EXPECT_TRUE(symbol.error().message().starts_with("libz.so.1 has no zuvi_no_such_symbol: "))
      << symbol.error().message();
}

TEST(SharedLibraryTest, AKeptLibraryIsOpenedOnceAndCanBeMadeMissing) {
  auto first = SharedLibrary::Kept(kLibrary);
  ASSERT_TRUE(first) << first.error().message();
  auto again = SharedLibrary::Kept(kLibrary);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*first, *again);

  {
    testing::ScopedMissingLibrary missing(kLibrary);
    auto refused = SharedLibrary::Kept(kLibrary);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("cannot load libz.so.1: "))
        << refused.error().message();
    // Only that name.
    EXPECT_TRUE(SharedLibrary::Kept("libc.so.6"));
  }
  auto back = SharedLibrary::Kept(kLibrary);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *first);

  // A library that is not there is tried again at each call, and never kept.
  for (int i = 0; i < 2; ++i) {
    auto absent = SharedLibrary::Kept("libzuvi-no-such-library.so.7");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().message().starts_with("cannot load libzuvi-no-such-library.so.7: "))
        << absent.error().message();
  }
}

}  // namespace
}  // namespace zuvi::platform
