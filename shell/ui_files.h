// Which file a screen address names. The window serves the screen's files from the resource
// folder's ui/ and nothing else: the page may load whatever its own origin serves, so one
// address that reached another file would hand it any file the user can read.
//
// Pure function of the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/api.h"

namespace pavo {

// The file that `path` (the part of a pavo://app/ address after the host, without query or
// fragment; empty for the page itself) names inside ui_dir, resolved through every "..", link
// and leading "/". None unless the result is a regular file inside ui_dir.
std::optional<std::filesystem::path> ui_file(const std::filesystem::path& ui_dir, std::string_view path);

// The bridge's options with the shipped presets files from the resource folder (the one-click
// presets and the dividend-momentum presets): the window's bridge and the self-test's read the
// same files.
bridge::ApiOptions shipped_api_options();

}  // namespace pavo
