#pragma once
// Remembered window geometry, per window label, in ".window-state.json" beside the settings.

#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"

namespace orvelle::platform {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = false;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// A missing or unreadable file gives no remembered state: geometry is a convenience, never a
// reason to refuse to start.
WindowStates load_window_states(const std::filesystem::path& file);
[[nodiscard]] Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace orvelle::platform
