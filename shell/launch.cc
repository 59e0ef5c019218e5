#include "shell/launch.h"

#include <algorithm>
#include <cstdlib>

#include "common/text.h"

namespace pavo {

LaunchOptions parse_launch(const std::vector<std::string>& args) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  LaunchOptions o;
  o.selftest = has("--selftest");
  o.background = has("--background");
  o.debug = has("--debug");
  o.company_mode = has("--company-mode");
  return o;
}

bool enabled_by_launch(const std::vector<std::string>& args, const char* pavo_company) {
  if (parse_launch(args).company_mode) return true;
  return pavo_company && strip(pavo_company) == "1";
}

const std::vector<std::string>& cleaned_variables() {
  static const std::vector<std::string> names = {
      "PAVO_HOME",
      // libcurl's and OpenSSL's certificate-bundle overrides
      "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR",
      "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy",
      "BROWSER",
  };
  return names;
}

void clean_environment() {
  for (const auto& name : cleaned_variables())
    if (std::getenv(name.c_str())) unsetenv(name.c_str());
}

const std::vector<std::pair<std::string, std::string>>& web_process_defaults() {
  // JavaScriptCore's JIT stays on: with it off, the program's own process (which runs
  // JavaScriptCore for the bridge's replies) died now and then in WebKit's allocator ("pas
  // panic: deallocation did fail"), 2 runs in 13 of the window bench against none in 16 with it on.
  static const std::vector<std::pair<std::string, std::string>> all = {{"MALLOC_ARENA_MAX", "2"}};
  return all;
}

void set_web_process_defaults() {
  for (const auto& [name, value] : web_process_defaults()) setenv(name.c_str(), value.c_str(), 0);
}

}  // namespace pavo
