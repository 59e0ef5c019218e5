// Where the source tree is, for the tests and benchmarks that read shipped files from it. The
// program finds it at run time from its own place: up from the executable to its build folder
// (the one holding CMakeCache.txt), then the build folder's own way to the sources. No clone's
// absolute path is compiled in, so the compiler cache serves a fresh clone from what another
// clone compiled. Included by the build (pavo_source_paths in CMakeLists.txt), which also
// defines PAVO_BUILD_TO_SOURCE.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pavo::testing {

inline std::string source_path(const char* below) {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    for (fs::path dir = exe.parent_path(); dir != dir.root_path(); dir = dir.parent_path())
      if (fs::exists(dir / "CMakeCache.txt")) return fs::weakly_canonical(dir / PAVO_BUILD_TO_SOURCE);
    throw std::runtime_error("no build folder above " + exe.string());
  }();
  return (root / below).string();
}

}  // namespace pavo::testing
