// Where the data folder and the resources are, and the start-at-login command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/paths.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

// data_dir_for takes the three variable values as arguments, so the order is tested without
// touching the environment; nullptr stands for an unset variable. A non-empty PAVO_HOME is used as
// is. Otherwise an absolute XDG_DATA_HOME gets a PAVO folder appended. Otherwise the folder goes
// under .local/share in the home folder.
TEST(DataDirTest, OverrideThenXdgThenHome) {
  struct Case {
    const char* label;
    const char* pavo_home;
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"PAVO_HOME replaces everything", "/srv/pavo", "/x/data", "/home/kim", "/srv/pavo"},
      {"an empty PAVO_HOME counts as unset", "", "/x/data", "/home/kim", "/x/data/PAVO"},
      {"XDG_DATA_HOME", nullptr, "/x/data", "/home/kim", "/x/data/PAVO"},
      {"a relative XDG_DATA_HOME is ignored", nullptr, "data", "/home/kim", "/home/kim/.local/share/PAVO"},
      {"an empty XDG_DATA_HOME is ignored", nullptr, "", "/home/kim", "/home/kim/.local/share/PAVO"},
      {"home folder", nullptr, nullptr, "/home/kim", "/home/kim/.local/share/PAVO"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_dir_for(c.pavo_home, c.xdg, c.home), fs::path(c.want)) << c.label;
}

TEST(DataDirTest, CreatesTheLogsFolderWithItsParents) {
  testing::Sandbox box;
  // setenv changes the whole test process, so the earlier value, or its absence, is kept here and
  // put back at the end.
  const char* before = std::getenv("PAVO_HOME");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const fs::path home = box.dir() / "a" / "b";
  setenv("PAVO_HOME", home.c_str(), 1);
  // Neither a nor b exists beforehand: data_dir creates both parents and the logs folder inside.
  EXPECT_EQ(data_dir(), home);
  EXPECT_TRUE(fs::is_directory(home / "logs"));
  if (saved)
    setenv("PAVO_HOME", saved->c_str(), 1);
  else
    unsetenv("PAVO_HOME");
}

TEST(DataDirTest, TheDataFolderIsTheOwnersAlone) {
  testing::ScopedUmask open_umask(022);
  testing::Sandbox box;
  const char* before = std::getenv("PAVO_HOME");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // A new folder, and one an earlier version left open to every user.
  const fs::path fresh = box.dir() / "fresh" / "PAVO", old = box.dir() / "old" / "PAVO";
  fs::create_directories(old / "logs");
  // The old folder is first widened to 0755. data_dir must narrow an existing folder to 0700, not
  // only create new ones that way.
  fs::permissions(old, fs::perms(0755));
  for (const fs::path& home : {fresh, old}) {
    setenv("PAVO_HOME", home.c_str(), 1);
    EXPECT_EQ(data_dir(), home);
    EXPECT_EQ(testing::mode_of(home), 0700u) << home;
  }
  // The parent was created under the 022 umask and keeps 0755, which shows that the mode change
  // reaches the data folder alone.
  EXPECT_EQ(testing::mode_of(box.dir() / "fresh"), 0755u) << "only the data folder itself is narrowed";
  if (saved)
    setenv("PAVO_HOME", saved->c_str(), 1);
  else
    unsetenv("PAVO_HOME");
}

TEST(ResourceTest, NestedPathsInTheSourceTreeWhetherOrNotTheyExist) {
  // Resource paths point into the source tree only when the build is not packaged, so the test
  // stops here otherwise.
  ASSERT_FALSE(packaged_build());
  const fs::path root = PAVO_SOURCE_DIR;
  EXPECT_EQ(resource({"pavo", "presets.json"}), root / "resources" / "pavo" / "presets.json");
  EXPECT_TRUE(fs::exists(resource({"pavo", "presets.json"})));
  EXPECT_EQ(resource({"pavo", "demo_seed"}), root / "resources" / "pavo" / "demo_seed");
  EXPECT_EQ(resource({"ui", "img", "tray.png"}), root / "resources" / "ui" / "img" / "tray.png");
  EXPECT_TRUE(fs::exists(resource({"ui", "index.html"})));
  // resource only joins the parts under the resources folder: a path to nothing comes back the
  // same way, unchecked.
  EXPECT_EQ(resource({"pavo", "no", "such.json"}), root / "resources" / "pavo" / "no" / "such.json");
}

// exe_path wraps the executable's path in double quotes. Stripping the first and last character
// must leave a file that exists.
TEST(ExePathTest, DevelopmentRunQuotesTheExecutable) {
  const std::string p = exe_path();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.front(), '"');
  EXPECT_EQ(p.back(), '"');
  EXPECT_TRUE(fs::exists(p.substr(1, p.size() - 2)));
}

TEST(AutostartCommandTest, QuotesOnceAndAppendsBackground) {
  // A path that already carries quotes, as exe_path returns it, is not quoted again. The
  // --background flag follows after one space.
  EXPECT_EQ(autostart_command("/opt/PAVO/pavo"), "\"/opt/PAVO/pavo\" --background");
  EXPECT_EQ(autostart_command("\"/home/kim/src/pavo/build/shell/pavo\""),
            "\"/home/kim/src/pavo/build/shell/pavo\" --background");
}

}  // namespace
}  // namespace pavo
