#pragma once
// Importing one Markdown file from outside the vault with the local files it references: each
// file is copied once under a fresh name, each reference re-pointed at its copy, and the text
// written as a new note. The source is never changed, and on failure the vault holds neither
// the note nor any copy.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/note.h"

namespace orvelle::imports {

struct NoteImportRequest {
  std::filesystem::path vault;
  std::filesystem::path source;
  // The folder that manages the note's attachments (its vault, or its own folder).
  std::filesystem::path attachment_root;
  std::optional<std::string> notebook_relative;
  std::string expected_raw;
  std::vector<records::ExternalNoteReference> references;
  // Whether the user handed this canonical path to the application.
  std::function<bool(const std::filesystem::path&)> user_selected;
};

// Test seam: called after each attachment copy is in place (its index), so a test can make a
// later step fail.
using AfterCopyHook = std::function<void(size_t)>;

[[nodiscard]] Result<records::NoteContent> import_note_core(const NoteImportRequest& request,
                                                            const AfterCopyHook& after_copy = {});

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_name(std::string_view name);

// A new target escaped for where it stands: HTML attribute or Markdown destination.
std::string escape_target(std::string_view target, bool html);

}  // namespace orvelle::imports
