// The installed program's build kind, linked into this test as into the shipped executable:
// where it finds its files, how it names itself for start at login, and --debug.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/app.h"
#include "app/paths.h"
#include "common/log.h"
#include "platform/autostart.h"
#include "shell/launch.h"
#include "shell/startup.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

TEST(PackagedBuildTest, ResourcesLiveInShareBesideTheBinFolder) {
  ASSERT_TRUE(packaged_build());
  // bin/pavo finds bin/../share/pavo, wherever the package was unpacked.
  const fs::path share = (oscompat::self_exe().parent_path().parent_path() / "share" / "pavo").lexically_normal();
  EXPECT_EQ(resource_folder(), share);
  EXPECT_EQ(resource({"pavo", "presets.json"}), share / "pavo" / "presets.json");
  EXPECT_TRUE(fs::exists(resource({"pavo", "presets.json"})));
  EXPECT_EQ(resource({"ui", "img", "tray.png"}), share / "ui" / "img" / "tray.png");
  EXPECT_EQ(resource({"pavo", "no", "such.json"}), share / "pavo" / "no" / "such.json");
}

TEST(PackagedBuildTest, ExePathIsTheExecutableUnquoted) {
  EXPECT_EQ(exe_path(), oscompat::self_exe().string());
  EXPECT_EQ(autostart_command(exe_path()), "\"" + oscompat::self_exe().string() + "\" --background");
}

TEST(PackagedBuildTest, DebugIsRefusedAndTheLogSaysSo) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  ::setenv("PAVO_HOME", home.c_str(), 1);
  LaunchOptions options;
  options.debug = true;
  bool debug = true;
  StartHooks hooks;
  hooks.open_window = [&](App& app, IconSlot&, bool, bool asked) {
    debug = asked;
    app.quit();
  };
  EXPECT_EQ(run_program(options, hooks), 0);
  log::set_sink(nullptr);
  ::unsetenv("PAVO_HOME");
  EXPECT_FALSE(debug);
  const std::string log = testing::read_file(home / "logs" / "pavo.log");
  EXPECT_NE(log.find("WARNING 설치된 프로그램에서는 --debug(개발자 도구)를 쓸 수 없어 무시합니다"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace pavo
