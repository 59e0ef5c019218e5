// Where the program keeps the investor's data, where it finds its own read-only files and
// how it names itself in a start-at-login entry.
//
// The installed program (an executable with the target property PAVO_PACKAGED, such as the
// one `cmake --install` and the Debian package ship) finds its resources in share/pavo beside
// its bin folder. A development run (any other executable) finds them in the source tree it
// was built from, under resources/ (the screen's ui/ included).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pavo {

// Whether this is the packaged build. Fixed when the executable is linked.
bool packaged_build();
// The resource folder: share/pavo next to the installed program's bin folder, or the source
// tree's resources/ in a development run.
std::filesystem::path resource_folder();

// The data folder from the environment's values: a non-empty pavo_home replaces the default;
// else xdg_data_home/PAVO when xdg_data_home is an absolute path, else home/.local/share/PAVO.
// Null pointers count as unset. Throws std::runtime_error when no home folder is known.
std::filesystem::path data_dir_for(const char* pavo_home, const char* xdg_data_home, const char* home);
// The data folder of this process ($PAVO_HOME, $XDG_DATA_HOME, $HOME); creates its logs
// folder with any missing parents and keeps the data folder itself to its owner (0700). Throws
// std::filesystem::filesystem_error when it cannot.
std::filesystem::path data_dir();

// The path of a file or folder in the resource folder from one or more name parts; it is not
// checked to exist.
std::filesystem::path resource(std::initializer_list<std::string_view> parts);

// The command that starts the program: the executable's full path, unquoted in the packaged
// build and in double quotes in a development run. Throws std::system_error when the
// executable cannot be found.
std::string exe_path();

}  // namespace pavo
