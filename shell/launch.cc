#include "shell/launch.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "common/text.h"

namespace pavo {

namespace {

struct Option {
  const char* flag;
  bool LaunchOptions::*set;
  const char* what;
};

const Option OPTIONS[] = {
    {"--background", &LaunchOptions::background, "창을 숨긴 채 시작합니다(로그인할 때의 자동 시작)"},
    {"--company-mode", &LaunchOptions::company_mode, "회사 실계좌 모드로 시작합니다"},
    {"--selftest", &LaunchOptions::selftest, "창 없이 프로그램을 점검하고 끝냅니다(종료 상태가 결과)"},
    {"--debug", &LaunchOptions::debug, "화면의 개발자 도구를 켭니다(소스에서 실행할 때만)"},
    {"--help", &LaunchOptions::help, "이 도움말을 보이고 끝냅니다"},
    {"--version", &LaunchOptions::version, "버전을 보이고 끝냅니다"},
};

}  // namespace

LaunchOptions parse_launch(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (const auto& a : args) {
    const auto known =
        std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](const Option& x) { return a == x.flag; });
    if (known != std::end(OPTIONS))
      o.*(known->set) = true;
    else if (!a.empty() && a[0] == '-' && o.unknown.empty())
      o.unknown = a;
  }
  return o;
}

std::string launch_usage() {
  std::string out = "사용법: pavo [옵션]\n\n";
  for (const auto& x : OPTIONS) {
    std::string flag = x.flag;
    flag.resize(std::max<size_t>(flag.size() + 2, 16), ' ');
    out += "  " + flag + x.what + "\n";
  }
  return out;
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
