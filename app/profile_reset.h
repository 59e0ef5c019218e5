// Wiping a profile folder all at once: the folder is moved aside in one rename (after which
// no start reads any of it) and only then deleted, file by file. A start clears what a killed
// reset left aside.
//
// Threads: the functions touch only the files named; the application calls them under its
// load lock. The probe is set once, before any reset runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pavo {

// The refusal when the profile folder cannot be moved aside (nothing of it changed).
inline constexpr const char* RESET_MOVE_FAILED =
    "프로필 폴더를 옮기지 못해 초기화하지 않았습니다. 폴더의 권한을 확인한 뒤 다시 시도해 주세요.";

// Moves home/name aside to a hidden folder of home in one rename and returns that folder;
// no value when home/name does not exist. Throws InvestorRefusal(RESET_MOVE_FAILED) when the rename
// fails (the cause goes to the log).
std::optional<std::filesystem::path> move_profile_aside(const std::filesystem::path& home, const std::string& name);
// Renames `aside` back to home/name, undoing move_profile_aside; false (logged) when it fails.
bool put_profile_back(const std::filesystem::path& home, const std::string& name, const std::filesystem::path& aside);
// Deletes a folder moved aside, deepest entries first; what resists is logged and left for
// the next start. Never throws.
void remove_moved_profile(const std::filesystem::path& aside);
// At start: deletes every folder a killed reset left aside in home. When the profile it came
// from has no vault file now, the keys stored for that profile are removed as well (a failure
// there is logged). Never throws.
void clean_reset_leftovers(const std::filesystem::path& home);

// Test hook: called before every step of a reset that changes a file or the stored keys.
void set_reset_probe(std::function<void()> probe);
void reset_probe();

}  // namespace pavo
