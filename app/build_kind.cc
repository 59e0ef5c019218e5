// Which build this executable is. Compiled twice (see app/CMakeLists.txt): the development
// run's copy and the installed program's copy; each executable links exactly one.
#include <filesystem>

#include "app/paths.h"
#include "platform/autostart.h"

namespace pavo {

#ifdef PAVO_PACKAGED

bool packaged_build() { return true; }

// The installed program finds its files relative to its own executable, so that the same
// package works wherever it is unpacked (a scratch root in CI as well as /).
std::filesystem::path resource_folder() {
  return (oscompat::self_exe().parent_path() / PAVO_RESOURCE_FROM_BIN).lexically_normal();
}

#else

bool packaged_build() { return false; }

// The source tree keeps every shipped file, the screen's included, under resources/.
std::filesystem::path resource_folder() { return std::filesystem::path(PAVO_SOURCE_DIR) / "resources"; }

#endif

}  // namespace pavo
