#include "shell/ui_files.h"

#include <algorithm>
#include <system_error>

#include "app/paths.h"

namespace pavo {
namespace fs = std::filesystem;

std::optional<fs::path> ui_file(const fs::path& ui_dir, std::string_view path) {
  std::error_code ec;
  const fs::path root = fs::canonical(ui_dir, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(root / fs::path(path.empty() ? std::string_view("index.html") : path), ec);
  if (ec) return std::nullopt;
  if (std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first != root.end()) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

bridge::ApiOptions shipped_api_options() {
  bridge::ApiOptions ao;
  ao.picks_path = resource({"pavo", "picks.json"});
  ao.harvest_presets_path = resource({"pavo", "harvest_presets.json"});
  return ao;
}

}  // namespace pavo
