// The settings file as the page's settings document is read back at
// start-up: any bytes in "settings.json", deep nesting included. Reading
// never fails, and a document read, saved and read again is the same.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config.h"
#include "fuzz_util.h"

namespace {
std::filesystem::path home;
std::filesystem::path folder;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private home on a memory file system: the files of the user who runs
  // the fuzzer are never read or written.
  char dir[] = "/dev/shm/survane-fuzz-settings-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  home = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  ::setenv("HOME", dir, 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(dir) + "/.config").c_str(), 1);
  folder = config::config_dir();
  std::filesystem::create_directories(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  {
    std::ofstream out(folder / config::SETTINGS_FILE, std::ios::binary | std::ios::trunc);
    out.write(in.text().data(), static_cast<std::streamsize>(size));
  }
  const nlohmann::json first = config::load();
  if (!config::save(first).has_value()) return 0;
  const nlohmann::json second = config::load();
  FUZZ_CHECK(first == second);
  return 0;
}
