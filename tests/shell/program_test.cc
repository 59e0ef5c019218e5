// The built program: the self-test, and a second start while the first runs.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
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

struct Ended {
  int status;
  std::string out, err;
};

// Runs the program to its end with `env` set over this process's environment (an empty value
// removes the variable); its standard output and error apart.
Ended run_to_end(const fs::path& box, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::vector<std::string> command = {}) {
  const fs::path out = box / "stdout.txt", err = box / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [name, value] : env)
      value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    FILE* o = std::fopen(out.c_str(), "w");
    FILE* e = std::fopen(err.c_str(), "w");
    if (o) dup2(fileno(o), 1);
    if (e) dup2(fileno(e), 2);
    command.push_back(PAVO_EXE);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const int status = testing::exit_status_or_kill(pid);
  return {status, read_file(out), read_file(err)};
}

// --help and --version answer and end; an unknown option is refused. None of them starts the
// program: no data folder, no log, no window.
TEST(ProgramTest, HelpVersionAndUnknownOptionsEndBeforeTheProgramStarts) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output begins with
    std::string err;  // what standard error holds
  };
  const Case cases[] = {
      {{"--help"}, 0, "사용법: pavo [옵션]\n", ""},
      {{"--background", "--version"}, 0, std::string("PAVO ") + VERSION + "\n", ""},
      {{"--backgroud"}, 2, "", "PAVO: 알 수 없는 옵션입니다: --backgroud"},
      {{"--help", "-x"}, 2, "", "PAVO: 알 수 없는 옵션입니다: -x"},
  };
  for (const auto& c : cases) {
    const Ended r = run_to_end(box.dir(), c.args, {{"PAVO_HOME", home.string()}, {"PAVO_COMPANY", ""}});
    EXPECT_EQ(r.status, c.status) << c.args.front() << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args.front();
    if (c.out.empty()) EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(c.err.empty(), r.err.empty()) << c.args.front() << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home)) << c.args.front();
  }
  // --version's line is the whole answer.
  EXPECT_EQ(run_to_end(box.dir(), {"--version"}, {{"PAVO_HOME", home.string()}}).out,
            std::string("PAVO ") + VERSION + "\n");
}

// Without a display the program cannot start: it must not have registered itself to start at
// every login on the way.
TEST(ProgramTest, AStartWithoutADisplayRegistersNoStartAtLogin) {
  testing::Sandbox box;
  std::map<std::string, std::string> env = {
      {"PAVO_HOME", ""}, {"PAVO_COMPANY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  for (const char* d : {"home", "data", "config", "cache"}) {
    fs::create_directories(box.dir() / d);
  }
  env["HOME"] = (box.dir() / "home").string();
  env["XDG_DATA_HOME"] = (box.dir() / "data").string();
  env["XDG_CONFIG_HOME"] = (box.dir() / "config").string();
  env["XDG_CACHE_HOME"] = (box.dir() / "cache").string();
  const Ended r = run_to_end(box.dir(), {"--background"}, env);
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err, "");
  EXPECT_FALSE(fs::exists(box.dir() / "config" / "autostart")) << "registered at login";
  EXPECT_EQ(read_file(box.dir() / "data" / "PAVO" / "app.json").find("autostart_set"), std::string::npos);
}

// A computer without a session bus, or without a Secret Service on it, cannot keep the keys:
// the self-test says which of the two is missing.
TEST(ProgramTest, SelftestNamesWhatTheVaultLacks) {
  testing::Sandbox box;
  // A session bus of its own that offers no services at all.
  const fs::path bare = box.dir() / "bare-bus.conf";
  std::ofstream(bare) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                         "</busconfig>\n";
  const std::map<std::string, std::string> env = {{"PAVO_HOME", (box.dir() / "home").string()}, {"PAVO_COMPANY", ""}};
  std::map<std::string, std::string> no_bus = env;
  no_bus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/pavo-bus";
  struct Case {
    const char* label;
    Ended ended;
    std::string missing;
  };
  const Case cases[] = {
      {"no session bus", run_to_end(box.dir(), {"--selftest"}, no_bus), "세션 버스(D-Bus)가 없습니다"},
      {"a bus without the service",
       run_to_end(box.dir(), {"--selftest"}, env, {"dbus-run-session", "--config-file=" + bare.string(), "--"}),
       "세션 버스에 Secret Service(gnome-keyring 같은 키링)가 없습니다"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ended.status, 1) << c.label << ": " << c.ended.err;
    EXPECT_NE(c.ended.err.find("selftest failed: vault: 키 암호화에 실패했습니다 (" + c.missing), std::string::npos)
        << c.label << ": " << c.ended.err;
  }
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
