// Start at login through an XDG autostart entry: {config folder}/autostart/{LABEL}.desktop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pavo::oscompat {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else the home
// folder's .config ($HOME, or the account's home when HOME is unset or empty). Throws
// std::system_error when no home folder can be found.
std::filesystem::path config_home();

// The running program's own executable, links resolved. Throws std::system_error.
std::filesystem::path self_exe();

// One argument as it stands in an entry's Exec value: double-quoted (with ", `, $ and \ escaped)
// when it holds a reserved character or is empty; % doubled; then the value-level escapes for
// backslash, newline, tab and carriage return.
std::string desktop_exec_arg(std::string_view arg);

// The whole entry that starts `program` with --background.
std::string desktop_entry(const std::filesystem::path& program);

// The autostart entry below one configuration folder. Not thread-safe against itself writing
// the same entry from two threads; the settings screen and the start-up never overlap.
class Autostart {
 public:
  // `program` is what the entry starts; only set(true) needs it.
  Autostart(std::filesystem::path config_root, std::filesystem::path program);

  std::filesystem::path entry() const;
  // Whether the entry file exists.
  bool enabled() const;
  // On: writes the entry atomically, creating the folders. Off: deletes it; a missing entry is
  // no error. Failures throw std::system_error.
  void set(bool on) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path program_;
};

}  // namespace pavo::oscompat
