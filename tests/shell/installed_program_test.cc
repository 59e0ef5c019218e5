// The installed program as the Debian package lays it out, unpacked into a scratch root
// (scripts/check-package.sh passes the root in PAVO_INSTALLED_ROOT) and run from there under
// strace, with a home, data and configuration folder of its own. What the trace shows: every
// file it looks for in its resource folder is there, and it never reaches into the source tree
// it was built from.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::exit_status_of;
using testing::read_file;

fs::path installed_root() {
  const char* root = std::getenv("PAVO_INSTALLED_ROOT");
  if (!root || !*root) throw std::runtime_error("PAVO_INSTALLED_ROOT is not set (run scripts/check-package.sh)");
  return fs::canonical(root);
}

fs::path installed_exe() { return installed_root() / "usr" / "bin" / "pavo"; }
fs::path resource_dir() { return installed_root() / "usr" / "share" / "pavo"; }

// Starts the installed program under `strace -f`, its file calls traced into `trace`, its
// standard output and error into `out`, in `cwd`, with `env` set over this process's
// environment (an empty value removes the variable). Returns strace's process id.
pid_t start_traced(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   const fs::path& trace, const fs::path& out, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // one group with the program, so that a hang can be ended whole
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    FILE* f = std::fopen(out.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const std::string exe = installed_exe().string();
    std::vector<std::string> words = {"strace", "-f", "-qq", "-s", "4096", "-e", "trace=%file", "-o", trace.string(),
                                      "--", exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("strace", argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Traced calls on a path below `folder` that found nothing there.
std::vector<std::string> missing_below(const std::string& trace, const fs::path& folder) {
  std::vector<std::string> found;
  const std::string quoted = "\"" + folder.string() + "/";
  for (const auto& line : lines_of(trace)) {
    if (line.find(quoted) == std::string::npos) continue;
    if (line.find("= -1 ENOENT") != std::string::npos || line.find("= -1 ENOTDIR") != std::string::npos)
      found.push_back(line);
  }
  return found;
}

// Traced calls of any kind on a path in the source tree.
std::vector<std::string> source_tree_calls(const std::string& trace) {
  std::vector<std::string> found;
  const std::string quoted = "\"" + std::string(PAVO_SOURCE_DIR) + "/";
  for (const auto& line : lines_of(trace))
    if (line.find(quoted) != std::string::npos) found.push_back(line);
  return found;
}

bool opened(const std::string& trace, const fs::path& file) {
  const std::string quoted = "\"" + file.string() + "\"";
  for (const auto& line : lines_of(trace))
    if (line.find("open") != std::string::npos && line.find(quoted) != std::string::npos &&
        line.find("= -1 ") == std::string::npos)
      return true;
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Every process below `top`, by parent id.
std::vector<pid_t> descendants(pid_t top) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == top) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

fs::path exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

std::vector<std::string> environ_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> vars;
  for (std::string v; std::getline(in, v, '\0');) vars.push_back(v.substr(0, v.find('=')));
  return vars;
}

// A TCP listener on 127.0.0.1 that never answers: what a program that took the proxy
// variables would connect to.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool reached() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The folders of one investor who has never started PAVO.
std::map<std::string, std::string> fresh_user(const fs::path& box) {
  for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(box / d);
  fs::permissions(box / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", (box / "home").string()},         {"XDG_DATA_HOME", (box / "data").string()},
          {"XDG_CONFIG_HOME", (box / "config").string()}, {"XDG_CACHE_HOME", (box / "cache").string()},
          {"XDG_RUNTIME_DIR", (box / "runtime").string()}, {"PAVO_COMPANY", ""}};
}

TEST(InstalledProgramTest, SelftestRunsFromTheInstalledPathOnTheShippedFiles) {
  testing::Sandbox box;
  auto env = fresh_user(box.dir());
  env["PAVO_HOME"] = (box.dir() / "selftest-home").string();  // the self-test keeps it
  const pid_t pid = start_traced({"--selftest"}, env, box.dir() / "trace", box.dir() / "out", box.dir());
  ASSERT_EQ(exit_status_of(pid), 0) << read_file(box.dir() / "out");
  const std::string out = read_file(box.dir() / "out");
  EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)selftest ok linux [0-9]+(\\.[0-9]+)+ [1-9][0-9]*\n"))) << out;
  EXPECT_FALSE(fs::exists(box.dir() / "data" / "PAVO")) << "the self-test keeps PAVO_HOME";

  const std::string trace = read_file(box.dir() / "trace");
  EXPECT_EQ(joined(missing_below(trace, resource_dir())), "");
  EXPECT_EQ(joined(source_tree_calls(trace)), "");
  // The trace is worth reading only if it saw the shipped files being read.
  EXPECT_TRUE(opened(trace, resource_dir() / "pavo" / "presets.json")) << "no open of presets.json traced";
  EXPECT_TRUE(opened(trace, resource_dir() / "pavo" / "harvest_presets.json"));
}

// --help, --version and an unknown option are answered before anything is written: no data
// folder, and no start at login.
TEST(InstalledProgramTest, ItsCommandLineIsAnsweredWithoutStartingTheProgram) {
  testing::Sandbox box;
  const auto env = fresh_user(box.dir());
  struct Case {
    std::string arg;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"--help", 0, "사용법: pavo [옵션]\n"},
      {"--version", 0, "PAVO "},
      {"--nope", 2, "PAVO: 알 수 없는 옵션입니다: --nope"},
  };
  for (const auto& c : cases) {
    const pid_t pid = start_traced({c.arg}, env, box.dir() / "trace", box.dir() / "out", box.dir());
    EXPECT_EQ(testing::exit_status_or_kill(pid), c.status) << c.arg;
    EXPECT_EQ(read_file(box.dir() / "out").rfind(c.said, 0), 0u) << c.arg << ": " << read_file(box.dir() / "out");
  }
  EXPECT_FALSE(fs::exists(box.dir() / "data" / "PAVO"));
  EXPECT_FALSE(fs::exists(box.dir() / "config" / "autostart"));
}

TEST(InstalledProgramTest, AFirstStartCleansItsEnvironmentRefusesDebugAndRegistersItself) {
  testing::Sandbox box;
  Listener proxy;
  auto env = fresh_user(box.dir());
  const fs::path elsewhere = box.dir() / "pavo-home";
  env["PAVO_HOME"] = elsewhere.string();
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
    env[name] = proxy.url();
  env["SSL_CERT_FILE"] = (box.dir() / "bundle.pem").string();
  env["CURL_CA_BUNDLE"] = (box.dir() / "bundle.pem").string();
  env["BROWSER"] = (box.dir() / "browser").string();
  const pid_t strace_pid =
      start_traced({"--background", "--debug"}, env, box.dir() / "trace", box.dir() / "out", box.dir());

  const fs::path data = box.dir() / "data" / "PAVO";
  const fs::path log = data / "logs" / "pavo.log";
  const fs::path ui = resource_dir() / "ui";
  // Up when the page has loaded and asked the bridge for its first data (bootstrap reads the
  // one-click presets) and the tray has said the test's bus has no notification service. A
  // shipped file found missing ends the wait: the page may never come up without it.
  bool up = false;
  // A start under strace on a busy machine can take a while; the trace read here grows large, so
  // it is read every tenth of a second.
  testing::eventually(
      [&] {
        const std::string trace = read_file(box.dir() / "trace");
        // A program that kept PAVO_HOME logs there instead; the checks below say so.
        const std::string logs = read_file(log) + read_file(elsewhere / "logs" / "pavo.log");
        up = logs.find("알림 서비스가 없어") != std::string::npos &&
             opened(trace, resource_dir() / "pavo" / "picks.json");
        return up || !missing_below(trace, resource_dir()).empty();
      },
      std::chrono::milliseconds(100));

  // The web view's processes started after the environment was cleaned, and inherit it.
  pid_t program = 0;
  std::vector<pid_t> web;
  for (pid_t p : descendants(strace_pid)) {
    const fs::path exe = exe_of(p);
    if (exe == installed_exe())
      program = p;
    else if (exe.filename().string().rfind("WebKit", 0) == 0)
      web.push_back(p);
  }
  std::string leaked;
  for (pid_t p : web)
    for (const auto& var : environ_of(p))
      for (const char* name : {"PAVO_HOME", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy",
                               "all_proxy", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "BROWSER"})
        if (var == name) leaked += exe_of(p).filename().string() + ": " + var + "\n";

  if (program) kill(program, SIGTERM);
  const int status = exit_status_of(strace_pid);
  const std::string trace = read_file(box.dir() / "trace");
  EXPECT_EQ(joined(missing_below(trace, resource_dir())), "");
  EXPECT_EQ(joined(source_tree_calls(trace)), "");
  // The default data folder, not PAVO_HOME's.
  EXPECT_FALSE(fs::exists(elsewhere)) << "PAVO_HOME was used";
  ASSERT_TRUE(up) << read_file(log) << read_file(box.dir() / "out");
  ASSERT_NE(program, 0) << "the installed program was not found among strace's children";
  EXPECT_EQ(status, 0) << read_file(box.dir() / "out");
  EXPECT_NE(read_file(log).find("시작 (background=True)"), std::string::npos) << read_file(log);
  EXPECT_FALSE(web.empty()) << "no web view process to read the environment of";
  EXPECT_EQ(leaked, "");
  EXPECT_FALSE(proxy.reached());
  EXPECT_NE(read_file(log).find("WARNING 설치된 프로그램에서는 --debug(개발자 도구)를 쓸 수 없어 무시합니다"),
            std::string::npos);
  // Whoever typed the option reads the refusal where they typed it, too.
  EXPECT_NE(
      read_file(box.dir() / "out").find("PAVO: 설치된 프로그램에서는 --debug(개발자 도구)를 쓸 수 없어 무시합니다\n"),
      std::string::npos)
      << read_file(box.dir() / "out");

  // Start at login runs the installed executable itself.
  const fs::path entry = box.dir() / "config" / "autostart" / (std::string(PAVO_LABEL) + ".desktop");
  EXPECT_NE(read_file(entry).find("\nExec=" + installed_exe().string() + " --background\n"), std::string::npos)
      << read_file(entry);
  EXPECT_NE(read_file(data / "app.json").find("\"autostart_set\": true"), std::string::npos)
      << read_file(data / "app.json");

  EXPECT_TRUE(opened(trace, ui / "index.html")) << "no open of the page traced";
  EXPECT_TRUE(opened(trace, ui / "js" / "main.js"));
}

}  // namespace
}  // namespace pavo
