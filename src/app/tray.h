#pragma once
// The tray icon and its two-item menu. The indicator protocol has no click on the icon itself:
// "show" is offered by the menu and by the secondary activation (a middle click), and the menu
// opens on a left click as well.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/status_notifier_watch.h"
#include "base/result.h"
#include "config/settings_ops.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace orvelle::app {

inline constexpr std::string_view kTrayId = "orvelle";
inline constexpr std::string_view kTrayTitle = "Orvelle";
inline constexpr std::string_view kTrayIconName = "orvelle";

// What the menu items do; both run on the main thread.
struct TrayActions {
  std::function<void()> show_main_window;
  std::function<void()> quit;
};

// The icon theme folder that holds hicolor/32x32/apps/orvelle.png, looked up among the
// application's own installed resources (never the folder the process was started in): beside
// the executable (the build tree), the installation the executable sits in, then the data folder
// the build was configured for.
std::optional<std::filesystem::path> find_icon_theme_dir(const std::filesystem::path& exe_dir,
                                                         const std::filesystem::path& data_dir);

class Tray final : public config::TrayLanguageHook {
 public:
  // Main thread. `icon_theme_dir` empty: the icon is looked up by name in the desktop's theme.
  [[nodiscard]] static Result<std::unique_ptr<Tray>> create(
      std::string_view language, TrayActions actions,
      std::optional<std::filesystem::path> icon_theme_dir);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True while a status-notifier host really shows the icon; any thread.
  bool shown() const;

  // Any thread: relabels the menu for the new language on the main thread.
  void language_changed(const std::string& language) override;

  // Main thread.
  void set_language(std::string_view language);
  std::vector<std::string> menu_labels() const;  // in menu order
  // The menu handler: "show" and "quit"; other ids are ignored.
  void handle_tray_menu_event(std::string_view item_id);

 private:
  Tray() = default;
  static void on_connection_changed(AppIndicator* indicator, int connected, void* self);

  TrayActions actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* show_item_ = nullptr;
  GtkWidget* quit_item_ = nullptr;
  std::unique_ptr<StatusNotifierWatch> hosts_;
  std::atomic<bool> registered_{false};
};

}  // namespace orvelle::app
