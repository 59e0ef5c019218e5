// The command line, the company switch and the packaged build's environment cleaning.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/launch.h"

namespace pavo {
namespace {

TEST(LaunchTest, OptionsAnywhereInTheArgumentList) {
  const auto o = parse_launch({"x", "--company-mode", "--background", "y", "--debug"});
  EXPECT_TRUE(o.background);
  EXPECT_TRUE(o.debug);
  EXPECT_TRUE(o.company_mode);
  EXPECT_FALSE(o.selftest);
  EXPECT_TRUE(parse_launch({"--selftest"}).selftest);
  // Only exact words count: a value after "=", a single dash or a word without dashes turns no
  // option on.
  const auto none = parse_launch({"--background=1", "-background", "selftest"});
  EXPECT_FALSE(none.background || none.selftest || none.debug || none.company_mode);
}

// A word that starts with "-" and is no option is refused by the program; other words pass.
TEST(LaunchTest, UnknownOptionsAreNamedAndHelpListsEveryOption) {
  struct Case {
    std::vector<std::string> args;
    std::string unknown;
  };
  // Each case expects the first word that starts with "-" and is no option. In {"x", "-h",
  // "--nope"} that is "-h", since "-h" is no short form of --help and "x" is an ordinary word; a
  // bare "-" counts as well.
  const Case cases[] = {
      {{"--background", "x", "--company-mode"}, ""},
      {{"--help"}, ""},
      {{"--version", "--selftest"}, ""},
      {{"--background=1", "-background"}, "--background=1"},
      {{"--backgroud"}, "--backgroud"},
      {{"x", "-h", "--nope"}, "-h"},
      {{"-"}, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_launch(c.args).unknown, c.unknown) << c.args.front();
  EXPECT_TRUE(parse_launch({"--help"}).help);
  EXPECT_TRUE(parse_launch({"--version"}).version);
  const std::string usage = launch_usage();
  // Each option must appear in the usage text with two leading blanks and one blank after it, so a
  // flag that is only mentioned inside another option's description does not pass.
  for (const char* flag : {"--background", "--company-mode", "--selftest", "--debug", "--help", "--version"})
    EXPECT_NE(usage.find(std::string("  ") + flag + " "), std::string::npos) << flag;
}

TEST(LaunchTest, CompanyModeByFlagOrByTheVariable) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* value;
    bool on;
  };
  // Only "1" turns the mode on, and blanks around it are trimmed first: " 1\n" counts, while "11",
  // "0", "true", empty and unset do not.
  const Case cases[] = {
      {"flag", {"--company-mode"}, nullptr, true},
      {"variable 1", {}, "1", true},
      {"variable with blanks", {}, " 1\n", true},
      {"variable 0", {}, "0", false},
      {"variable 11", {}, "11", false},
      {"variable true", {}, "true", false},
      {"empty", {}, "", false},
      {"unset", {}, nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled_by_launch(c.args, c.value), c.on) << c.label;
}

TEST(LaunchTest, CleaningRemovesOverridesAndKeepsTheCompanySwitch) {
  // Every cleaned variable is set beforehand so that each removal is seen. PAVO_COMPANY is set
  // afterwards and must survive the cleaning.
  for (const auto& name : cleaned_variables()) setenv(name.c_str(), "x", 1);
  setenv("PAVO_COMPANY", "1", 1);
  clean_environment();
  for (const char* name : {"PAVO_HOME", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                           "http_proxy", "https_proxy", "all_proxy", "BROWSER"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_STREQ(std::getenv("PAVO_COMPANY"), "1");
  // The process environment is shared by every test in this run, so the switch is removed again.
  unsetenv("PAVO_COMPANY");
}

TEST(LaunchTest, WebProcessDefaultsFillOnlyWhatIsUnset) {
  // A value that is already set is kept, and the default of "2" is filled in only once the
  // variable is unset.
  setenv("MALLOC_ARENA_MAX", "8", 1);
  set_web_process_defaults();
  EXPECT_STREQ(std::getenv("MALLOC_ARENA_MAX"), "8");
  unsetenv("MALLOC_ARENA_MAX");
  set_web_process_defaults();
  EXPECT_STREQ(std::getenv("MALLOC_ARENA_MAX"), "2");
  // JavaScriptCore keeps its JIT: without it the program's process crashed in WebKit's allocator.
  EXPECT_EQ(std::getenv("JSC_useJIT"), nullptr);
  unsetenv("MALLOC_ARENA_MAX");
}

}  // namespace
}  // namespace pavo
