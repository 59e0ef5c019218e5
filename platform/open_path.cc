#include <cerrno>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "platform/oscompat.h"
#include "platform/spawn.h"

namespace pavo::oscompat {

void open_with(const std::string& program, const std::filesystem::path& path) {
  // An absolute path can neither pass for an option nor for an address.
  const pid_t pid = spawn_quiet({program, std::filesystem::absolute(path).string()});
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to spare the finished opener stays a zombie until we exit; the folder
    // opens all the same.
  }
}

void open_path(const std::filesystem::path& path) { open_with("xdg-open", path); }

}  // namespace pavo::oscompat
