/*
 * Checks two ways of starting child processes. KeepAwake keeps one inhibitor child running, reaps
 * it as soon as it ends, starts a new one only after its spacing has passed on an injected clock,
 * starts one child even when called from many threads, and ignores an inhibitor that cannot be
 * started. open_with hands the opener a path as a single absolute argument without any shell; it
 * returns at once, or waits and returns the exit code when given a limit. our_children reads /proc
 * so the tests can see exactly which children exist, including unreaped ones.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/atomic_file.h"
#include "platform/keep_awake.h"
#include "platform/oscompat.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo::oscompat {
namespace {

namespace fs = std::filesystem;
using pavo::testing::eventually;
using pavo::testing::HANG_LIMIT;

struct Child {
  pid_t pid;
  char state;  // 'Z' for a zombie
};

// This process's children as the kernel lists them.
std::vector<Child> our_children() {
  std::vector<Child> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    // Only numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // Parsing starts after the last ')' because the command name inside the parentheses may
    // contain spaces or ')'. The state and the parent pid come next.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    // Zombies still list this process as their parent, so an empty result means every child that
    // ended has been reaped.
    if (ppid == ::getpid()) out.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return out;
}

TEST(KeepAwakeTest, RepeatedCallsKeepOneChildAndReplaceItWhenItEnds) {
  KeepAwake k({"/bin/sleep", "120"});
  // -1 means no child exists, and none starts until the first poke.
  EXPECT_EQ(k.child(), -1);
  k.poke();
  const pid_t first = k.child();
  ASSERT_GT(first, 0);
  // While the child is alive, further pokes reuse it instead of starting another.
  for (int i = 0; i < 5; ++i) k.poke();
  EXPECT_EQ(k.child(), first);
  ASSERT_EQ(our_children().size(), 1u);

  // A child that ends is collected at once, not left a zombie until the next call.
  ::kill(first, SIGTERM);
  // A zombie would still be listed, so an empty list before the next poke shows that KeepAwake
  // reaped the child on its own.
  EXPECT_TRUE(eventually([] { return our_children().empty(); }));
  k.poke();
  const pid_t second = k.child();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  const auto kids = our_children();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0].pid, second);

  ::kill(second, SIGTERM);
  ::waitpid(second, nullptr, 0);
}

// An inhibitor that gives up at once is started again only after the spacing, not on every call.
TEST(KeepAwakeTest, AnInhibitorThatEndsAtOnceWaitsForTheSpacing) {
  double now = 1000;
  // /bin/false exits immediately, and the spacing is 120 seconds. At 1060 the poke keeps the old
  // pid and starts nothing; at 1120 a new child starts.
  KeepAwake k({"/bin/false"}, 120, [&] { return now; });
  k.poke();
  const pid_t first = k.child();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(eventually([] { return our_children().empty(); }));
  now += 60;
  k.poke();
  EXPECT_EQ(k.child(), first);
  EXPECT_TRUE(our_children().empty());
  now += 60;
  k.poke();
  EXPECT_NE(k.child(), first);
  EXPECT_TRUE(eventually([] { return our_children().empty(); }));
}

// Eight threads making twenty pokes each, 160 calls in all, must still leave exactly one child.
TEST(KeepAwakeTest, CallsFromSeveralThreadsStartOneChild) {
  KeepAwake k({"/bin/sleep", "120"});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) k.poke();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(our_children().size(), 1u);
  ::kill(k.child(), SIGTERM);
  ::waitpid(k.child(), nullptr, 0);
}

TEST(KeepAwakeTest, AMissingInhibitorIsSkippedQuietly) {
  testing::Sandbox box;
  // A path that does not exist: poke neither throws nor leaves any child behind.
  KeepAwake k({(box / "no-such-inhibitor").string()});
  EXPECT_NO_THROW(k.poke());
  EXPECT_NO_THROW(k.poke());
  EXPECT_EQ(k.child(), -1);
  EXPECT_TRUE(our_children().empty());
}

// Each NUL ends a piece, and text after the last NUL is dropped. This matches the opener, which
// ends every argument with a NUL.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

TEST(OpenPathTest, PassesThePathAsOneArgumentWithoutWaiting) {
  testing::Sandbox box;
  const auto opener = box / "opener";
  // Holds until "go" exists, then records its arguments NUL-separated.
  write_file_atomic(opener,
                    "#!/bin/sh\n"
                    "dir=$(dirname \"$0\")\n"
                    "i=0\n"
                    "while [ ! -e \"$dir/go\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
                    "printf '%s\\0' \"$@\" > \"$dir/argv.tmp\"\n"
                    "mv \"$dir/argv.tmp\" \"$dir/argv\"\n",
                    box / "opener.tmp");
  fs::permissions(opener, fs::perms::owner_all);
  // The folder name contains quotes, $, ;, $( ), backticks and a newline. If any shell ever read
  // it, one of the touch commands would create a marker file.
  const auto odd = box / "my \"odd\" $HOME; touch pwned $(touch pwned2) `touch pwned3`\nline";
  fs::create_directories(odd);

  open_with(opener.string(), odd);
  // The opener blocks until go exists, so argv being absent here proves open_with did not wait for
  // it.
  EXPECT_FALSE(fs::exists(box / "argv"));  // returned while the opener still runs
  write_file_atomic(box / "go", "", box / "go.tmp");
  ASSERT_TRUE(eventually([&] { return fs::exists(box / "argv"); }));
  // Exactly one argument comes through, byte for byte equal to the folder path.
  EXPECT_EQ(split_nul(read_file(box / "argv")), (std::vector<std::string>{odd.string()}));
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(box / f)) << f;
    EXPECT_FALSE(fs::exists(fs::current_path() / f)) << f;
  }

  // A relative path goes out absolute, so it can never read as an option.
  fs::remove(box / "argv");
  open_with(opener.string(), "--help");
  ASSERT_TRUE(eventually([&] { return fs::exists(box / "argv"); }));
  // "--help" arrives as the current directory joined with --help.
  EXPECT_EQ(split_nul(read_file(box / "argv")), (std::vector<std::string>{(fs::current_path() / "--help").string()}));

  // Both openers are collected once they end.
  EXPECT_TRUE(eventually([] { return our_children().empty(); }));
}

// How the opener ended tells whether anything could show the folder; one still running after
// the wait is showing it.
TEST(OpenPathTest, TellsHowTheOpenerEnded) {
  testing::Sandbox box;
  const auto opener = box / "opener";
  // Given HANG_LIMIT, open_with waits for the opener and returns its exit status: 0, 3 and 4 each
  // come back unchanged.
  for (const int code : {0, 3, 4}) {
    write_file_atomic(opener, "#!/bin/sh\nexit " + std::to_string(code) + "\n", box / "opener.tmp");
    fs::permissions(opener, fs::perms::owner_all);
    EXPECT_EQ(open_with(opener.string(), box.dir(), HANG_LIMIT), code);
  }
  EXPECT_TRUE(eventually([] { return our_children().empty(); }));
}

TEST(OpenPathTest, AnOpenerThatCannotStartRaises) {
  testing::Sandbox box;
  // Unlike a missing inhibitor, an opener that cannot be started raises an error instead of
  // returning a code.
  EXPECT_THROW(open_with((box / "no-such-opener").string(), box.dir()), std::system_error);
}

}  // namespace
}  // namespace pavo::oscompat
