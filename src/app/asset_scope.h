#pragma once
// The interface shows a note's images, attachments and PDFs by loading them through the asset
// protocol, which serves only what was admitted here: vault folders when they are opened, and
// an external note with that note's attachments. The scopes only grow during a
// run; switching vaults leaves the previous vault admitted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::app {

struct AppState;

// Admits the canonical vault folder and, as an entry of its own (dot folders are not reached by
// a recursive grant), its `.orvelle` folder. "Failed to resolve vault asset path '{}': {}".
[[nodiscard]] Status allow_vault_asset_scope(const std::string& vault_path);

// Admits a Markdown file opened from outside the vault (the file alone, never the folder it lies
// in), the images its text shows from beside it (admit_external_note_images), and the `.orvelle/attachments` of the vault or folder that manages it when that is a
// real folder reached without links. `state` may be null (before the state exists).
[[nodiscard]] Status allow_external_note_scope(const AppState* state, const std::string& note_path);

// Admits each image file `text` (the note's text) shows that lies in or below the note's folder
// (`note` canonical): reached without a link or a dot-named entry, named with an image
// extension. Nothing else beside the note becomes loadable.
void admit_external_note_images(const std::filesystem::path& note, std::string_view text);

// The folder that manages an external note: the canonical active or saved vault that contains
// it (the active vault first, then longer paths before shorter), else the note's own folder.
[[nodiscard]] Result<std::filesystem::path> external_note_dirs(const AppState* state,
                                                               const std::filesystem::path& note);

// Drop handler: every dropped path that is an existing file is admitted alone to the
// file-access scope so the interface may read it; folders are not.
void admit_dropped_files(const std::vector<std::filesystem::path>& paths);

}  // namespace orvelle::app
