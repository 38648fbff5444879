#pragma once
// The events that tell every window what a rename or move changed: `vault-path-moved` once per
// operation, then `vault-links-rewritten` once per note whose links were rewritten (after a
// version snapshot of that note's previous text).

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

// For each rewritten note in order: a snapshot of its old text when it has an id, then its
// event carrying every rename rule of the operation. Never fails.
void emit_links_rewritten(base::EventSink& events, const std::string& vault_path,
                          const vault::LinkRewriteResult& result, uint32_t max_versions);

}  // namespace orvelle::commands
