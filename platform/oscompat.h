// What differs between operating systems, in its Linux form: the platform word, start at login,
// keeping the computer awake during order windows, opening a folder in the file browser, and the
// single-instance guard with its show request. Nothing here hands outside input to a shell.
#pragma once

#if !defined(__linux__)
#error "this is the Linux form of the operating-system layer"
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/kst_time.h"

namespace pavo::oscompat {

inline constexpr bool IS_MAC = false;
inline constexpr bool IS_WIN = false;
inline constexpr bool IS_LINUX = true;
// Sent to the screen.
inline constexpr const char* PLATFORM = "linux";

// Reverse-domain identifier of the maker and the product (a build setting); names the autostart
// entry {LABEL}.desktop.
extern const char* const LABEL;

// The enclosing application bundle: a macOS notion, so always none here.
inline std::optional<std::filesystem::path> app_bundle() { return std::nullopt; }

// Whether the autostart entry exists below the user's configuration folder ($XDG_CONFIG_HOME or
// ~/.config). A folder that cannot be found counts as no.
bool autostart_enabled() noexcept;

// On: writes the entry that starts this executable with --background. Off: deletes it; a missing
// entry is no error. win_cmd is the Windows start command and is not used here. Failures throw
// std::system_error.
void set_autostart(bool on, const std::string& win_cmd = "");

// Keeps the computer from idle actions and sleep for about two minutes through one
// systemd-inhibit child at a time; callers repeat it while they work. Never fails: without
// systemd-inhibit nothing happens. Any thread.
void keep_awake() noexcept;

// Opens the path (made absolute) with xdg-open; the opener is collected when it ends. Waits at
// most `wait` for it: returns its exit status when it ended by then (0: opened; another value:
// nothing could open the path), no value when it still runs (an opener that stays is opening).
// Throws std::system_error when xdg-open cannot be started. Any thread.
std::optional<int> open_path(const std::filesystem::path& path,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(0));
// The same with another opener program (a name is looked up in PATH).
std::optional<int> open_with(const std::string& program, const std::filesystem::path& path,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The single-instance guard on home (the data folder), through an exclusive lock on app.lock that
// is held for the rest of the process. In a second instance: asks the running one to show its
// window (show.flag) and answers none. Otherwise answers the wait function, which answers
// whether a show request arrived, consuming it. Given a `sleep`, it sleeps one second through it
// first; without one it blocks, waking no earlier than a change in the data folder or
// stop_show_wait(), so that an idle program is not woken every second. The wait function is
// meant for one thread (the show thread). In a data folder that cannot be written an existing
// app.lock is locked through a read-only descriptor. Throws std::system_error when app.lock cannot be
// opened or locking fails for another reason than a lock held elsewhere.
std::optional<std::function<bool()>> single_instance(const std::filesystem::path& home, Sleep sleep = nullptr);

// Makes the wait in progress, or else the next one, answer false at once: the show thread's way
// out at shutdown. Any thread.
void stop_show_wait() noexcept;

}  // namespace pavo::oscompat
