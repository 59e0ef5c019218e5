/*
 * Manages a login autostart entry: a desktop file named after the build's LABEL in the
 * configuration folder's autostart directory. The file's presence is the enabled state. Turning it
 * on writes an entry whose Exec line runs the program, read from /proc/self/exe, with
 * --background. Turning it off deletes the file.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/atomic_file.h"
#include "platform/oscompat.h"

#ifndef PAVO_LABEL
#error "PAVO_LABEL (the reverse-domain identifier) must be set by the build"
#endif

namespace pavo::oscompat {

const char* const LABEL = PAVO_LABEL;

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_folder() {
  // A non-empty HOME wins; otherwise the password database entry for the real user id is read into
  // a 16 KiB buffer.
  if (auto home = env("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (found && pw.pw_dir && *pw.pw_dir) return pw.pw_dir;
  // getpwuid_r returns zero when the user simply has no entry, so that case is reported as ENOENT.
  throw std::system_error(err ? err : ENOENT, std::generic_category(), "home folder");
}

// Characters that force an argument into double quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

fs::path config_home() {
  // Relative values are invalid by the base-directory rules and ignored.
  if (fs::path xdg = env("XDG_CONFIG_HOME"); xdg.is_absolute()) return xdg;
  return home_folder() / ".config";
}

fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "/proc/self/exe");
  return p;
}

// There are two layers, Exec quoting and then string escaping. For the path a\b the backslash gets
// escaped inside quotes, and then each backslash is doubled, so one becomes four.
std::string desktop_exec_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : arg) {
    // Every % is doubled, quoted or not, because Exec reads a single % as a field code.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // The value is a string first: its own escapes are undone before the quoting is read.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=PAVO\n"
         "Exec=" + desktop_exec_arg(program.string()) + " --background\n";
}

Autostart::Autostart(fs::path config_root, fs::path program)
    : root_(std::move(config_root)), program_(std::move(program)) {}

fs::path Autostart::entry() const { return root_ / "autostart" / (std::string(LABEL) + ".desktop"); }

bool Autostart::enabled() const {
  std::error_code ec;
  return fs::exists(entry(), ec);
}

void Autostart::set(bool on) const {
  const auto file = entry();
  if (!on) {
    std::error_code ec;
    fs::remove(file, ec);  // a missing entry answers false without an error
    if (ec) throw std::system_error(ec, "remove " + file.filename().string());
    return;
  }
  // The autostart folder may not exist yet on a fresh account.
  fs::create_directories(file.parent_path());
  write_file_atomic(file, desktop_entry(program_), default_tmp_path(file));
}

bool autostart_enabled() noexcept {
  try {
    // An empty program is enough here, because enabled() only looks at the entry's path; any
    // failure, such as no home folder, reads as disabled.
    return Autostart(config_home(), {}).enabled();
  } catch (...) {
    return false;
  }
}

void set_autostart(bool on, const std::string& /*win_cmd*/) {
  // The executable is looked up only when turning the entry on.
  Autostart(config_home(), on ? self_exe() : fs::path()).set(on);
}

}  // namespace pavo::oscompat
