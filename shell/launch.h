// The program's command line and the environment it starts with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pavo {

// Options are looked up anywhere in the argument list and take no values. A word that starts
// with "-" and is none of them is an unknown option; other words are ignored.
struct LaunchOptions {
  bool selftest = false;      // --selftest: the self-test instead of the program
  bool background = false;    // --background: the window starts hidden (start at login)
  bool debug = false;         // --debug: web-view developer tools, development runs only
  bool company_mode = false;  // --company-mode
  bool help = false;          // --help: the options, then the end
  bool version = false;       // --version: the version, then the end
  std::string unknown;        // the first unknown option, empty when there is none
};

LaunchOptions parse_launch(const std::vector<std::string>& args);

// What --help prints: how to start the program and its options, one a line.
std::string launch_usage();

// Company mode asked for at launch: --company-mode among args, or pavo_company (the value of
// PAVO_COMPANY, null when unset) equal to "1" once surrounding blanks are removed.
bool enabled_by_launch(const std::vector<std::string>& args, const char* pavo_company);

// The variables the packaged build removes before anything reads the environment, so that its
// HTTPS connections go direct with the built-in trust store and its data folder is the
// default one: the data-folder override, the certificate-bundle overrides, the proxies and the
// browser choice. PAVO_COMPANY stays.
const std::vector<std::string>& cleaned_variables();
// Removes each of cleaned_variables() that is set. Call first thing in main, before any other
// thread exists.
void clean_environment();

// What the program and its web-view processes (which inherit the environment) start with unless
// the variable is already set: at most two malloc arenas a process.
const std::vector<std::pair<std::string, std::string>>& web_process_defaults();
// Sets each of web_process_defaults() that is not set. Call in main, before any other thread
// exists.
void set_web_process_defaults();

}  // namespace pavo
