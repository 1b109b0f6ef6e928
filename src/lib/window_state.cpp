#include "lib/window_state.h"

#include "config/config.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/json_value.h"

namespace lib {
namespace {

constexpr long long COORD_LIMIT = 1'000'000;

bool read_int(const nlohmann::json& j, const char* key, int& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number_integer()) return false;
  const long long v = std::clamp(it->get<long long>(), -COORD_LIMIT, COORD_LIMIT);
  out = static_cast<int>(v);
  return true;
}

bool read_bool(const nlohmann::json& j, const char* key, bool& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::string app_folder(std::string_view identifier) {
  const auto base = config::config_home();
  return base.empty() ? std::string() : (base / identifier).string();
}

std::string window_state_to_json(const WindowState& s) {
  nlohmann::ordered_json j;
  j["width"] = s.width;
  j["height"] = s.height;
  j["x"] = s.x;
  j["y"] = s.y;
  j["maximized"] = s.maximized;
  j["fullscreen"] = s.fullscreen;
  return j.dump(2);
}

std::optional<WindowState> window_state_from_json(std::string_view text) {
  const auto parsed = model::json::parse_bounded(text);
  if (!parsed.has_value() || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  WindowState s;
  if (!read_int(j, "width", s.width) || !read_int(j, "height", s.height) || !read_int(j, "x", s.x) ||
      !read_int(j, "y", s.y) || !read_bool(j, "maximized", s.maximized) || !read_bool(j, "fullscreen", s.fullscreen))
    return std::nullopt;
  s.width = std::max(s.width, MAIN_WINDOW_WIDTH);
  s.height = std::max(s.height, MAIN_WINDOW_HEIGHT);
  return s;
}

std::optional<WindowState> load_window_state(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return window_state_from_json(text.str());
}

std::expected<void, std::string> save_window_state(const std::string& path, const WindowState& state) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(fmt::format("cannot write {}: {}", tmp, std::strerror(errno)));
    out << window_state_to_json(state) << '\n';
    out.flush();
    if (!out) return std::unexpected(fmt::format("cannot write {}: {}", tmp, std::strerror(errno)));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", path, why));
  }
  return {};
}

bool position_on_screen(const WindowState& s, const std::vector<Rect>& monitors) {
  constexpr int STRIP_W = 64;
  constexpr int STRIP_H = 32;
  for (const auto& m : monitors) {
    const long long left = std::max<long long>(s.x, m.x);
    const long long right = std::min<long long>(static_cast<long long>(s.x) + s.width,
                                                static_cast<long long>(m.x) + m.width);
    const long long top = std::max<long long>(s.y, m.y);
    const long long bottom = std::min<long long>(static_cast<long long>(s.y) + STRIP_H,
                                                 static_cast<long long>(m.y) + m.height);
    if (right - left >= STRIP_W && bottom - top >= STRIP_H) return true;
  }
  return false;
}

}  // namespace lib
