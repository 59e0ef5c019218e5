#include <cerrno>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "platform/oscompat.h"
#include "platform/spawn.h"

namespace pavo::oscompat {

std::optional<int> open_with(const std::string& program, const std::filesystem::path& path,
                             std::chrono::milliseconds wait) {
  // An absolute path can neither pass for an option nor for an address.
  const pid_t pid = spawn_quiet({program, std::filesystem::absolute(path).string()});
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> status = ended->get_future();
  try {
    std::thread([pid, ended] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) break;  // collected elsewhere: nothing to tell
      }
      ended->set_value(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to spare the finished opener stays a zombie until we exit; the folder
    // opens all the same.
    return std::nullopt;
  }
  if (wait.count() > 0 && status.wait_for(wait) == std::future_status::ready) return status.get();
  return std::nullopt;
}

std::optional<int> open_path(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  return open_with("xdg-open", path, wait);
}

}  // namespace pavo::oscompat
