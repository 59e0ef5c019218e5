// The desktop program PAVO.
#include <iostream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "common/version.h"
#include "shell/desktop_hooks.h"
#include "shell/launch.h"
#include "shell/selftest.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const pavo::LaunchOptions options = pavo::parse_launch(args);
  // Answered before anything is read or written: no data folder, no log, no window.
  if (!options.unknown.empty()) {
    std::cerr << "PAVO: 알 수 없는 옵션입니다: " << options.unknown << " (쓸 수 있는 옵션은 pavo --help)" << std::endl;
    return 2;
  }
  if (options.help) {
    std::cout << pavo::launch_usage();
    return 0;
  }
  if (options.version) {
    std::cout << "PAVO " << pavo::VERSION << std::endl;
    return 0;
  }
  // The packaged build needs no start script: the environment is cleaned here, before anything
  // reads it and before any other thread exists. The self-test keeps PAVO_HOME and the rest.
  if (pavo::packaged_build() && !options.selftest) pavo::clean_environment();
  pavo::set_web_process_defaults();
  if (options.selftest) return pavo::selftest(std::cout, std::cerr);
  try {
    return pavo::run_program(options, pavo::desktop_hooks());
  } catch (const std::exception& e) {
    std::cerr << "PAVO: " << e.what() << std::endl;
    return 1;
  }
}
