// The built program: the self-test, and a second start while the first runs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::exit_status_of;
using testing::read_file;

// Starts the program with PAVO_HOME set to home and the given arguments; stdout goes to out.
pid_t start(const fs::path& home, const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PAVO_HOME", home.c_str(), 1);
    unsetenv("PAVO_COMPANY");
    FILE* f = std::fopen(out.c_str(), "w");
    if (f) dup2(fileno(f), 1);
    std::vector<char*> argv{const_cast<char*>(PAVO_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PAVO_EXE, argv.data());
    _exit(127);
  }
  return pid;
}

TEST(ProgramTest, SelftestPrintsItsLineAndLeavesTheDataFolderAlone) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  fs::create_directories(home);
  std::ofstream(home / "app.json") << "{\"profile\": \"main\"}";
  const pid_t pid = start(home, {"--selftest"}, box.dir() / "out.txt");
  ASSERT_EQ(exit_status_of(pid), 0) << read_file(box.dir() / "out.txt");
  const std::string out = read_file(box.dir() / "out.txt");
  EXPECT_TRUE(std::regex_match(out, std::regex("selftest ok linux [0-9]+(\\.[0-9]+)+ [1-9][0-9]*\n"))) << out;
  EXPECT_EQ(read_file(home / "app.json"), "{\"profile\": \"main\"}");
  EXPECT_FALSE(fs::exists(home / "demo"));
  EXPECT_FALSE(fs::exists(home / "main"));
}

TEST(ProgramTest, ASecondStartOnlyAsksTheFirstToShowItself) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  const fs::path log = home / "logs" / "pavo.log";
  const pid_t first = start(home, {"--background", "--company-mode"}, box.dir() / "first.txt");
  ASSERT_TRUE(eventually([&] { return read_file(log).find("시작 (background=True)") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return read_file(log).find("회사 실계좌 모드 켜짐") != std::string::npos; }));
  // The window and tray are up once the tray has said the test's private bus has no
  // notification service: the last line the first instance writes at its start.
  ASSERT_TRUE(eventually([&] { return read_file(log).find("알림 서비스가 없어") != std::string::npos; }));
  const std::string before = read_file(log);

  EXPECT_EQ(exit_status_of(start(home, {}, box.dir() / "second.txt")), 0);
  // The first instance takes the show request within about a second.
  EXPECT_TRUE(eventually([&] { return !fs::exists(home / "show.flag"); }));
  EXPECT_EQ(read_file(log), before);  // the second start wrote no log line

  kill(first, SIGTERM);
  EXPECT_EQ(exit_status_of(first), 0);
}

}  // namespace
}  // namespace pavo
