// The state-file loader on damaged files: the input is written as settings.json and as
// state.json in a private folder and loaded with the files' defaults.
//
// Promises checked: loading never raises (a damaged file or value is kept aside and the
// defaults are used); every default key is there after loading; what save() writes loads
// back equal, and saving that again writes the same text.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/json.h"
#include "profile/json_file.h"
#include "profile/settings.h"
#include "fuzz/fuzz_check.h"

namespace pavo::fuzz {
namespace {

namespace fs = std::filesystem;

// One folder per process, removed at exit; parallel fuzz jobs each have their own. Saving
// syncs to disk, which on a real disk would hold the fuzzer to a few inputs a second: a
// memory file system is preferred where there is one.
fs::path scratch_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
  return fs::temp_directory_path();
}

const fs::path& folder() {
  static const struct Folder {
    fs::path dir;
    Folder() : dir(scratch_root() / ("pavo-fuzz-state-" + std::to_string(::getpid()))) {
      fs::create_directories(dir);
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } f;
  return f.dir;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void load_save_reload(std::string_view input, const std::string& name, const Json& defaults,
                      const FieldTable& fields) {
  // A damaged input is kept aside under a new name each time: start every input afresh.
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  const fs::path path = folder() / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  JsonFile file(path, defaults, &fields);
  const Json loaded = file.data();
  expect(loaded.is_object(), "loaded data is not an object");
  for (const auto& [key, ignored] : defaults.items()) {
    expect(file.contains(key), "a default key is missing after loading");
    (void)file.at(key);
    (void)file.get(key);
  }
  file.save();
  const std::string saved = file_text(path);

  JsonFile again(path, defaults, &fields);
  expect(again.data() == loaded, "a saved file loads back different");
  again.save();
  expect(file_text(path) == saved, "saving what was loaded writes different text");
}

}  // namespace

void test_one(std::string_view input) {
  load_save_reload(input, "settings.json", settings_defaults(), settings_fields());
  load_save_reload(input, "state.json", state_defaults(), state_fields());
}

}  // namespace pavo::fuzz
