#pragma once
// Native dialogs for the shell calls `plugin:dialog|…`. Every path a dialog returns is admitted to
// the file-access scope before the page sees it.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace orvelle::platform {

using DialogReply = std::function<void(bool ok, std::string json_or_error)>;

// {directory?, multiple?, filters?: [{name, extensions}], title?, defaultPath?} → path, [paths] or null
void show_open_dialog(GtkWindow* parent, const nlohmann::json& options, DialogReply reply);
// {filters?, title?, defaultPath?} → path or null
void show_save_dialog(GtkWindow* parent, const nlohmann::json& options, DialogReply reply);
// {message, title?, kind?, okLabel?, cancelLabel?}; `question` gives ok/cancel → bool
void show_message_dialog(GtkWindow* parent, const nlohmann::json& options, bool question,
                         DialogReply reply);

// Under ORVELLE_AUTOMATION=1, the next line of the file ORVELLE_DIALOG_ANSWERS names (taken out of
// it): what the next native dialog answers without opening. Otherwise, or when none is left, none.
std::optional<std::string> take_preset_dialog_line();

}  // namespace orvelle::platform
