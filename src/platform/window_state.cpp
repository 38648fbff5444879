/*
 * Converts the map of window geometries to a JSON object keyed by window label, and back. Loading
 * drops what it cannot use entry by entry, while saving writes all eight fields of each window.
 */
#include "platform/window_state.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json_text.h"

namespace orvelle::platform {

WindowStates load_window_states(const std::filesystem::path& file) {
  WindowStates states;
  Result<std::string> text = base::read_file(file);
  if (!text.ok()) return states;
  // The false argument makes a syntax error yield a discarded value instead of an exception. That
  // value is not an object, so the next check returns the empty map.
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return states;
  for (auto& item : parsed.items()) {
    const nlohmann::json& value = item.value();
    if (!value.is_object()) continue;
    WindowGeometry g;
    // A missing key or a value of another type, such as 1.5 for `x`, leaves the default in place.
    auto number = [&](const char* key, int& out) {
      auto it = value.find(key);
      if (it != value.end() && it->is_number_integer()) out = it->get<int>();
    };
    auto flag = [&](const char* key, bool& out) {
      auto it = value.find(key);
      if (it != value.end() && it->is_boolean()) out = it->get<bool>();
    };
    number("x", g.x);
    number("y", g.y);
    number("width", g.width);
    number("height", g.height);
    flag("maximized", g.maximized);
    flag("fullscreen", g.fullscreen);
    flag("visible", g.visible);
    flag("decorated", g.decorated);
    // Width and height start at 0, so an entry without either one is dropped here. A size of
    // exactly 100000 is kept.
    if (g.width <= 0 || g.height <= 0 || g.width > 100000 || g.height > 100000) continue;
    states[item.key()] = g;
  }
  return states;
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    out[label] = {{"x", g.x},           {"y", g.y},
                  {"width", g.width},   {"height", g.height},
                  {"maximized", g.maximized}, {"fullscreen", g.fullscreen},
                  {"visible", g.visible},     {"decorated", g.decorated}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return base::atomic_write(file, base::json_text(out, 2), "config", base::NewFileMode::Private);
}

}  // namespace orvelle::platform
