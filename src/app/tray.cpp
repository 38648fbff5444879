/*
 * Builds a two-item GTK menu, hands it to an app indicator and turns item activations into the
 * caller's callbacks. When a step of create() fails, the half-built object is cleaned up by its
 * destructor. Two separate facts decide shown(): the indicator's connection signal, stored in an
 * atomic, and the host state followed by StatusNotifierWatch. Language changes may come from
 * another thread, so they are posted to the main loop before they touch a widget.
 */
#include "app/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "i18n/native_catalogue.h"
#include "platform/gtk_compat.h"

namespace orvelle::app {

namespace fs = std::filesystem;

namespace {

bool holds_icon(const fs::path& theme_dir) {
  // The error_code overload keeps a missing or unreadable path from throwing; it simply counts as
  // no icon.
  std::error_code ec;
  return fs::is_regular_file(theme_dir / "hicolor" / "32x32" / "apps" / "orvelle.png", ec);
}

}  // namespace

std::optional<fs::path> find_icon_theme_dir(const fs::path& exe_dir, const fs::path& data_dir) {
  // Order is priority: the first folder holding the icon wins. With exe_dir /opt/x/bin the second
  // candidate is /opt/x/bin/../share/icons, which lexically_normal() turns into
  // /opt/x/share/icons.
  for (const fs::path& candidate :
       {exe_dir / "share" / "icons", exe_dir / ".." / "share" / "icons", data_dir / "icons"}) {
    if (holds_icon(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

Result<std::unique_ptr<Tray>> Tray::create(std::string_view language, TrayActions actions,
                                           std::optional<fs::path> icon_theme_dir) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->actions_ = std::move(actions);

  // Our own reference: the indicator drops its one when it goes, and the menu must outlive it.
  tray->menu_ = gtk_menu_new();
  if (tray->menu_ != nullptr) g_object_ref_sink(tray->menu_);
  tray->show_item_ = gtk_menu_item_new_with_label("");
  tray->quit_item_ = gtk_menu_item_new_with_label("");
  if (tray->menu_ == nullptr || tray->show_item_ == nullptr || tray->quit_item_ == nullptr) {
    return make_error("Cannot create the tray menu.");
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), tray->show_item_);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), tray->quit_item_);
  Tray* self = tray.get();
  g_signal_connect_swapped(tray->show_item_, "activate",
                           G_CALLBACK(+[](Tray* t) { t->handle_tray_menu_event("show"); }), self);
  g_signal_connect_swapped(tray->quit_item_, "activate",
                           G_CALLBACK(+[](Tray* t) { t->handle_tray_menu_event("quit"); }), self);
  // Both items start with empty labels and set_language() writes to both, so it has to follow the
  // null check above.
  tray->set_language(language);
  gtk_widget_show_all(tray->menu_);

  std::string theme_dir = icon_theme_dir ? icon_theme_dir->string() : std::string();
  tray->indicator_ = app_indicator_new_with_path(
      std::string(kTrayId).c_str(), std::string(kTrayIconName).c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_dir.empty() ? nullptr : theme_dir.c_str());
  if (tray->indicator_ == nullptr) return make_error("Cannot create the tray icon.");
  g_signal_connect(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(&Tray::on_connection_changed), self);
  app_indicator_set_title(tray->indicator_, std::string(kTrayTitle).c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_secondary_activate_target(tray->indicator_, tray->show_item_);
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray->hosts_ = std::make_unique<StatusNotifierWatch>();
  return tray;
}

Tray::~Tray() {
  // The signal handlers hold a bare pointer to this object, so they go before the widgets and the
  // indicator are released; otherwise a late signal would call into a destroyed Tray. The null
  // checks cover a create() that failed halfway.
  if (show_item_ != nullptr) g_signal_handlers_disconnect_by_data(show_item_, this);
  if (quit_item_ != nullptr) g_signal_handlers_disconnect_by_data(quit_item_, this);
  if (indicator_ != nullptr) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::on_connection_changed(AppIndicator*, int connected, void* data) {
  static_cast<Tray*>(data)->registered_.store(connected != FALSE);
}

bool Tray::shown() const {
  return registered_.load() && hosts_ && hosts_->host_registered();
}

void Tray::language_changed(const std::string& language) {
  // The tray lives until the process ends, after the last main-loop turn.
  platform::post_to_main([this, language] { set_language(language); });
}

void Tray::set_language(std::string_view language) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(show_item_),
                          i18n::native_text(language, "native.show").c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(quit_item_),
                          i18n::native_text(language, "native.quit").c_str());
}

std::vector<std::string> Tray::menu_labels() const {
  std::vector<std::string> labels;
  // The list is a fresh allocation but its widgets still belong to the menu, so g_list_free()
  // releases the list alone.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = children; child != nullptr; child = child->next) {
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
  }
  g_list_free(children);
  return labels;
}

// Calling an empty std::function would throw, so an action that was not set is skipped.
void Tray::handle_tray_menu_event(std::string_view item_id) {
  if (item_id == "show" && actions_.show_main_window) actions_.show_main_window();
  if (item_id == "quit" && actions_.quit) actions_.quit();
}

}  // namespace orvelle::app
