#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/atomic_file.h"
#include "platform/oscompat.h"
#include "platform/spawn.h"
#include "tests/support/sandbox.h"

namespace pavo::oscompat {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceTest, SecondStartsAskTheFirstToShowOnce) {
  testing::Sandbox box;
  std::vector<double> slept;
  auto wait = single_instance(box.dir(), [&](double s) { slept.push_back(s); });
  ASSERT_TRUE(wait.has_value());
  EXPECT_TRUE(fs::exists(box / "app.lock"));
  EXPECT_FALSE((*wait)());

  // A second open of the lock file conflicts even inside one process, as a second program would.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(single_instance(box.dir()).has_value());
  EXPECT_TRUE(fs::exists(box / "show.flag"));

  EXPECT_TRUE((*wait)());
  EXPECT_FALSE(fs::exists(box / "show.flag"));
  EXPECT_FALSE((*wait)());
  EXPECT_EQ(slept, (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(SingleInstanceTest, AStaleShowFlagIsConsumedByTheFirstWait) {
  testing::Sandbox box;
  write_file_atomic(box / "show.flag", "", box / "show.tmp");
  auto wait = single_instance(box.dir(), [](double) {});
  ASSERT_TRUE(wait.has_value());
  EXPECT_TRUE((*wait)());
  EXPECT_FALSE((*wait)());
}

// Blocks until one byte arrives or the writer closes; answers the byte or -1.
int read_byte(int fd) {
  char c;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? c : -1;
}

TEST(SingleInstanceTest, AnotherProcessHoldingTheLockGetsTheShowRequest) {
  testing::Sandbox box;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The running instance: lock, report, wait for the go, then look for a show request.
    ::close(ready[0]);
    ::close(go[1]);
    auto wait = single_instance(box.dir(), [](double) {});
    const char taken = wait ? 'y' : 'n';
    (void)!::write(ready[1], &taken, 1);
    read_byte(go[0]);
    ::_exit(wait && (*wait)() && !(*wait)() ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ASSERT_EQ(read_byte(ready[0]), 'y');

  EXPECT_FALSE(single_instance(box.dir()).has_value());
  EXPECT_TRUE(fs::exists(box / "show.flag"));

  const char c = 'g';
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(go[1]);

  // The lock ends with its holder; the request was consumed there.
  auto wait = single_instance(box.dir(), [](double) {});
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE((*wait)());
}

// Without a sleep the wait blocks until a second start asks for the window or the program
// stops it, so that the idle program is not woken every second.
TEST(SingleInstanceTest, TheBlockingWaitEndsOnARequestOrTheStop) {
  testing::Sandbox box;
  auto wait = single_instance(box.dir());
  ASSERT_TRUE(wait.has_value());
  bool shown = false;
  // Any change in the folder ends a wait (the second start's own use of app.lock too), which
  // then answers false: the show thread simply waits again, and so does this one.
  std::thread asked([&] {
    for (int i = 0; i < 10 && !shown; ++i) shown = (*wait)();
  });
  EXPECT_FALSE(single_instance(box.dir()).has_value());  // a second start
  asked.join();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(fs::exists(box / "show.flag"));

  std::thread stopped([&] { shown = (*wait)(); });
  stop_show_wait();
  stopped.join();
  EXPECT_FALSE(shown);
}

TEST(SingleInstanceTest, TheLockDoesNotPassToHelperPrograms) {
  testing::Sandbox box;
  ASSERT_TRUE(single_instance(box.dir(), [](double) {}).has_value());
  const pid_t helper = spawn_quiet({"/bin/sleep", "60"});
  std::vector<fs::path> open_files;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(helper) + "/fd")) {
    std::error_code ec;
    open_files.push_back(fs::read_symlink(fd.path(), ec));
  }
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  EXPECT_FALSE(open_files.empty());
  for (const auto& f : open_files) EXPECT_NE(f, box / "app.lock");
}

TEST(SingleInstanceTest, AnUnusableDataFolderRaises) {
  testing::Sandbox box;
  EXPECT_THROW(single_instance(box / "missing"), std::system_error);
}

}  // namespace
}  // namespace pavo::oscompat
