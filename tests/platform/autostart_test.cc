/*
 * Checks how the autostart entry is written and read back. desktop_exec_arg turns a program path
 * into one Exec argument, and parse_exec reads it back the way a desktop environment would, so
 * each tricky path must come back unchanged. Autostart creates or removes a single .desktop file
 * under the config folder's autostart directory. config_home chooses that folder from the
 * environment, with EnvGuard restoring the variables afterwards. set_autostart always writes the
 * running executable, whatever command it is given.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "platform/oscompat.h"
#include "tests/support/sandbox.h"

namespace pavo::oscompat {
namespace {

namespace fs = std::filesystem;

// Reads an Exec value back the way a desktop environment does: the string escapes first, then
// the argument quoting, then the %% field code.
std::vector<std::string> parse_exec(const std::string& value) {
  // The first pass undoes string escapes. A backslash at the very end has nothing to escape and is
  // kept as it is.
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      s += value[i];
      continue;
    }
    const char e = value[++i];
    // Any other escaped character stands for itself. In the written form of /opt/a\b/pavo, the
    // four backslashes become two here, and the quoted pass below reduces them to one.
    s += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 's' ? ' ' : e;
  }
  std::vector<std::string> args;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    // Inside quotes, a backslash is dropped and the character after it is kept, so \" gives a
    // quote and \$ gives a dollar sign.
    if (s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
        arg += s[i];
      }
      // Steps past the closing quote.
      ++i;
    } else {
      for (; i < s.size() && s[i] != ' '; ++i) arg += s[i];
    }
    std::string plain;
    // The field code %% collapses to a single %, while a lone % is kept.
    for (size_t k = 0; k < arg.size(); ++k) {
      plain += arg[k];
      if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
    }
    args.push_back(plain);
  }
  return args;
}

TEST(AutostartTest, ExecArgumentsFollowTheDesktopEntryQuoting) {
  struct Case {
    std::string arg;
    std::string written;
  };
  // A space forces quotes. Inside quotes, a quote, $, backtick or backslash gets one backslash for
  // the quoting, and that backslash is then doubled by the string escaping. % is doubled even when
  // the path is unquoted. An empty path becomes "" so that it still counts as an argument.
  const std::vector<Case> cases = {
      {"/opt/pavo/bin/pavo", "/opt/pavo/bin/pavo"},
      {"/home/kim/my apps/pavo", R"("/home/kim/my apps/pavo")"},
      {R"(/tmp/my "odd" $dir/pavo)", R"("/tmp/my \\"odd\\" \\$dir/pavo")"},
      {R"(/opt/a\b/pavo)", R"("/opt/a\\\\b/pavo")"},
      {"/opt/x`id`/pavo", R"("/opt/x\\`id\\`/pavo")"},
      {"/opt/100%/pavo", "/opt/100%%/pavo"},
      {"/opt/100% sure/pavo", R"("/opt/100%% sure/pavo")"},
      {"/opt/new\nline/pavo", R"("/opt/new\nline/pavo")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_arg(c.arg), c.written) << c.arg;
    // The appended option has to come back as its own argument, which shows the path ends exactly
    // where it should.
    const auto back = parse_exec(desktop_exec_arg(c.arg) + " --background");
    EXPECT_EQ(back, (std::vector<std::string>{c.arg, "--background"})) << c.arg;
  }
}

TEST(AutostartTest, OnOffAndOffAgain) {
  testing::Sandbox box;
  // Reuses the hardest quoting case so the whole Exec line can be compared word for word.
  const fs::path program = R"(/tmp/my "odd" $dir/pavo)";
  const Autostart a(box / "cfg", program);
  EXPECT_EQ(a.entry(), box / "cfg" / "autostart" / (std::string(LABEL) + ".desktop"));
  EXPECT_FALSE(a.enabled());

  a.set(true);
  EXPECT_TRUE(a.enabled());
  EXPECT_EQ(read_file(a.entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=PAVO\n"
            R"(Exec="/tmp/my \\"odd\\" \\$dir/pavo" --background)"
            "\n");
  // The second enable replaces the entry, and the folder still holds exactly one file.
  a.set(true);  // a rewrite over an existing entry
  EXPECT_EQ(std::distance(fs::directory_iterator(box / "cfg" / "autostart"), fs::directory_iterator()), 1);

  a.set(false);
  EXPECT_FALSE(a.enabled());
  EXPECT_NO_THROW(a.set(false));
  EXPECT_FALSE(a.enabled());
}

TEST(AutostartTest, AnEntryThatCannotBeWrittenRaises) {
  testing::Sandbox box;
  // A plain file stands where the config folder belongs, so the autostart directory cannot be
  // created. The failure must surface as an exception and must not leave the entry reported as
  // enabled.
  write_file_atomic(box / "cfg", "a file where the folder should be", box / "cfg.tmp");
  const Autostart a(box / "cfg", "/opt/pavo/pavo");
  EXPECT_THROW(a.set(true), std::system_error);
  EXPECT_FALSE(a.enabled());
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    // Only the first change to a name records its original value or its absence, so later changes
    // in the same test do not overwrite what gets restored.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    // Each saved name goes back to its old value, and names that were unset before are unset
    // again.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AutostartTest, ConfigFolderComesFromXdgConfigHomeOrHome) {
  testing::Sandbox box;
  EnvGuard env;
  const auto home = (box / "home").string();
  const auto xdg = (box / "xdg").string();
  env.set("HOME", home.c_str());
  struct Case {
    const char* xdg;
    fs::path expected;
  };
  // XDG_CONFIG_HOME is used only when it is set, non-empty and absolute. Unset, empty and relative
  // values all fall back to HOME/.config.
  const std::vector<Case> cases = {
      {xdg.c_str(), box / "xdg"},
      {nullptr, box / "home" / ".config"},
      {"", box / "home" / ".config"},
      {"relative/config", box / "home" / ".config"},
  };
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(config_home(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(AutostartTest, ProcessLevelCallsWriteTheEntryForThisExecutable) {
  testing::Sandbox box;
  EnvGuard env;
  const auto xdg = (box / "xdg").string();
  env.set("XDG_CONFIG_HOME", xdg.c_str());
  EXPECT_FALSE(autostart_enabled());

  // The command passed in is ignored. The Exec line below must name self_exe followed by
  // --background.
  set_autostart(true, "\"C:\\ignored.exe\" --background");
  EXPECT_TRUE(autostart_enabled());
  const auto text = read_file(box / "xdg" / "autostart" / (std::string(LABEL) + ".desktop"));
  const auto at = text.find("Exec=");
  ASSERT_NE(at, std::string::npos);
  // Takes the text from just after the five characters of "Exec=" up to the end of that line.
  const auto exec = text.substr(at + 5, text.find('\n', at) - at - 5);
  EXPECT_EQ(parse_exec(exec), (std::vector<std::string>{self_exe().string(), "--background"}));

  set_autostart(false);
  EXPECT_FALSE(autostart_enabled());
  EXPECT_NO_THROW(set_autostart(false));
}

}  // namespace
}  // namespace pavo::oscompat
