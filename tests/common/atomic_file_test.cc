#include "common/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace pavo {
namespace {

namespace fs = std::filesystem;

fs::path sandbox() {
  auto dir = fs::temp_directory_path() / ("pavo-atomic-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(AtomicFileTest, WritesThroughTheTemporaryName) {
  const auto dir = sandbox();
  write_file_atomic(dir / "a.json", "first", dir / "a.tmp");
  write_file_atomic(dir / "a.json", "second", dir / "a.tmp");
  EXPECT_EQ(read_file(dir / "a.json"), "second");
  EXPECT_FALSE(fs::exists(dir / "a.tmp"));
}

TEST(AtomicFileTest, RetriesAHeldFileNineteenTimesThenGivesUp) {
  const auto dir = sandbox();
  std::vector<double> waits;
  int calls = 0;
  auto held_for = [&](int failures) {
    return [&, failures](const char* a, const char* b) {
      if (++calls <= failures) {
        errno = EACCES;
        return -1;
      }
      return std::rename(a, b);
    };
  };
  auto sleep = [&](double s) { waits.push_back(s); };

  write_file_atomic(dir / "x.tmp", "x", dir / "x.tmp2");
  replace_file(dir / "x.tmp", dir / "x.json", 20, held_for(19), sleep);
  EXPECT_EQ(read_file(dir / "x.json"), "x");
  ASSERT_EQ(waits.size(), 19u);
  EXPECT_DOUBLE_EQ(waits[0], 0.05);
  EXPECT_DOUBLE_EQ(waits[18], 0.95);

  calls = 0;
  write_file_atomic(dir / "y.tmp", "y", dir / "y.tmp2");
  EXPECT_THROW(replace_file(dir / "y.tmp", dir / "y.json", 20, held_for(20), sleep), std::system_error);
  EXPECT_EQ(calls, 20);
}

TEST(AtomicFileTest, OtherFailuresRaiseAtOnce) {
  const auto dir = sandbox();
  int calls = 0;
  auto missing = [&](const char*, const char*) { ++calls; errno = ENOENT; return -1; };
  EXPECT_THROW(replace_file(dir / "none", dir / "z", 20, missing, [](double) {}), std::system_error);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace pavo
