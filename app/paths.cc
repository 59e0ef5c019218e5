#include "app/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

#include "common/private_file.h"
#include "platform/autostart.h"

namespace pavo {
namespace {

std::filesystem::path account_home() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error("no home folder");
}

}  // namespace

std::filesystem::path data_dir_for(const char* pavo_home, const char* xdg_data_home, const char* home) {
  if (pavo_home && *pavo_home) return pavo_home;
  if (xdg_data_home && *xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute())
    return std::filesystem::path(xdg_data_home) / "PAVO";
  const std::filesystem::path h = (home && *home) ? std::filesystem::path(home) : account_home();
  return h / ".local" / "share" / "PAVO";
}

std::filesystem::path data_dir() {
  auto d = data_dir_for(std::getenv("PAVO_HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  create_private_dir(d);
  std::filesystem::create_directories(d / "logs");
  return d;
}

std::filesystem::path resource(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p = resource_folder();
  for (std::string_view part : parts) p /= std::filesystem::path(part);
  return p;
}

std::string exe_path() {
  const std::string exe = oscompat::self_exe().string();
  return packaged_build() ? exe : "\"" + exe + "\"";
}

}  // namespace pavo
