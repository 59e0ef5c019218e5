/*
 * Tests write_file_atomic, which writes a file under a temporary name and then moves it into
 * place. replace_file does that move with an injected rename and sleep: it retries EACCES with
 * growing waits and raises other errors at once. Also covered: move_aside and kept_copies, which
 * keep numbered copies of a set-aside file; remove_leftover_tmp, which clears temporaries of
 * killed writes; and TicketedWriter with path_lock, which serialize writers of one path.
 */
#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace pavo {
namespace {

namespace fs = std::filesystem;

// The directory is named by process id and test name, and emptied first, so earlier runs leave
// nothing behind.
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
  // Returns a rename that fails with EACCES until the shared calls counter exceeds failures, then
  // renames for real.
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
  // With 20 attempts and 19 failures, the last attempt succeeds. The 19 recorded waits grow from
  // 0.05 s to 0.95 s.
  replace_file(dir / "x.tmp", dir / "x.json", 20, held_for(19), sleep);
  EXPECT_EQ(read_file(dir / "x.json"), "x");
  ASSERT_EQ(waits.size(), 19u);
  EXPECT_DOUBLE_EQ(waits[0], 0.05);
  EXPECT_DOUBLE_EQ(waits[18], 0.95);

  calls = 0;
  write_file_atomic(dir / "y.tmp", "y", dir / "y.tmp2");
  // 20 failures use up all 20 attempts, so the error is raised after exactly 20 calls.
  EXPECT_THROW(replace_file(dir / "y.tmp", dir / "y.json", 20, held_for(20), sleep), std::system_error);
  EXPECT_EQ(calls, 20);
}

TEST(AtomicFileTest, OtherFailuresRaiseAtOnce) {
  const auto dir = sandbox();
  int calls = 0;
  auto missing = [&](const char*, const char*) { ++calls; errno = ENOENT; return -1; };
  // ENOENT is not a held file, so it is raised after one call with no wait.
  EXPECT_THROW(replace_file(dir / "none", dir / "z", 20, missing, [](double) {}), std::system_error);
  EXPECT_EQ(calls, 1);
}

TEST(AtomicFileTest, MoveAsideNeverOverwritesAKeptCopy) {
  const auto dir = sandbox();
  for (const char* bytes : {"first", "second", "third"}) {
    write_file_atomic(dir / "state.json", bytes, dir / "state.tmp");
    // Each call moves the current file aside under a new name, so no earlier copy is replaced.
    move_aside(dir / "state.json", ".unreadable");
  }
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  const auto kept = kept_copies(dir / "state.json", ".unreadable");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(read_file(kept[0]), "first");
  EXPECT_EQ(kept[0].filename(), "state.json.unreadable");
  EXPECT_EQ(read_file(kept[1]), "second");
  // The first copy takes the bare suffix, and the third gets "-3" after it; kept_copies returns
  // them oldest first.
  EXPECT_EQ(kept[2].filename(), "state.json.unreadable-3");
  EXPECT_EQ(read_file(kept[2]), "third");
}

TEST(AtomicFileTest, LeftoverTemporaryFilesOfKilledWritesAreRemoved) {
  const auto dir = sandbox();
  struct Case {
    std::string name;
    bool removed;
  };
  const std::string own = std::to_string(::getpid());
  const Case cases[] = {
      {"demo_account.json.999999-3.tmp", true},   // a writer of a killed run
      {"state.json.12-1.tmp", true},
      {"state.tmp", true},                        // older builds' state-file name, beside state.json
      {"calendar.json.tmp", true},                // beside calendar.json
      {"vault.tmp", true},                        // beside vault.bin
      {"vault.bin", false},
      {"state.json." + own + "-1.tmp", false},     // a writer of this run may be busy with it
      {"notes.tmp", false},                       // no file of ours beside it
      {"photo.12-3.tmp.bak", false},
      {"backup.1-2-3.tmp", false},
      {"state.json.unreadable", false},
      {"state.json", false},
      {"calendar.json", false},
  };
  // Every case is written through the same staging name, which the rename leaves absent.
  for (const auto& c : cases) write_file_atomic(dir / c.name, "x", dir / "staging");
  remove_leftover_tmp(dir);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

TEST(AtomicFileTest, WritersOnOneFileShareALockAndNeverTearIt) {
  const auto dir = sandbox();
  const auto path = dir / "calendar.json";
  const std::string big_a(200'000, 'a');
  const std::string big_b(300'000, 'b');
  // The lock is found by normalized path, so a "." in the path gives the same lock.
  EXPECT_EQ(path_lock(path), path_lock(dir / "." / "calendar.json"));
  for (int round = 0; round < 30; ++round) {
    TicketedWriter a(path);
    TicketedWriter b(path);
    // Two writers of one path use different temporary names, so neither overwrites the other's
    // staging file.
    EXPECT_NE(a.tmp(), b.tmp());
    std::atomic<int> failures{0};
    auto run = [&](TicketedWriter& w, const std::string& text) {
      for (int i = 0; i < 4; ++i) {
        try {
          // take is called before each write, and its result is passed to that write.
          w.write(text, w.take());
        } catch (const std::exception&) {
          ++failures;
        }
      }
    };
    std::thread ta(run, std::ref(a), std::cref(big_a));
    std::thread tb(run, std::ref(b), std::cref(big_b));
    ta.join();
    tb.join();
    ASSERT_EQ(failures, 0);
    const std::string got = read_file(path);
    // The two texts differ in length and byte, so any mix of them fails this check.
    ASSERT_TRUE(got == big_a || got == big_b) << "round " << round << ": " << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace pavo
