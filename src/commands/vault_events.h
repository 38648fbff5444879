#pragma once
// The events that tell every window what a rename or move changed: `vault-path-moved` once per
// operation, then `vault-links-rewritten` once per note whose links were rewritten. The version
// snapshot of each such note's previous text is taken by the rewrite itself, just before the
// note is replaced (snapshot_before_rewrite), so the writes can run side by side.

#include <cstdint>
#include <optional>
#include <string>

#include "base/event_sink.h"
#include "vault/link_rewrite.h"

namespace orvelle::commands {

inline constexpr std::string_view kVaultPathMovedEvent = "vault-path-moved";
inline constexpr std::string_view kVaultLinksRewrittenEvent = "vault-links-rewritten";

// The payload of `vault-path-moved`; the four optional keys are filled by note renames only and
// left out of the JSON object, never sent as null, when they have no value.
struct VaultPathMovedEvent {
  std::string vault_path;
  std::string old_path;
  std::string new_path;
  std::optional<std::string> old_raw;
  std::optional<std::string> new_raw;
  std::optional<std::string> old_title;
  std::optional<std::string> new_title;
};

// The three-key payload of a move or a notebook rename.
VaultPathMovedEvent path_moved(std::string vault_path, std::string old_path, std::string new_path);

std::string to_payload(const VaultPathMovedEvent& event);

void emit_path_moved(base::EventSink& events, const VaultPathMovedEvent& event);

// For each rewritten note in order: its event carrying every rename rule of the operation.
// Never fails.
void emit_links_rewritten(base::EventSink& events, const std::string& vault_path,
                          const vault::LinkRewriteResult& result);

// What the rewrite runs before it replaces a note: a version of the old text when the note has
// an id. Safe to call from the rewrite's writer threads.
vault::BeforeNoteRewrite snapshot_before_rewrite(std::string vault_path, uint32_t max_versions);

}  // namespace orvelle::commands
