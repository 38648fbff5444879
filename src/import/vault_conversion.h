#pragma once
// The in-place conversion of a vault kept in another tool's Markdown conventions: each note's
// frontmatter, syntax and links, then the attachments. The caller holds the vault's locks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace orvelle::imports {

// Notes above this size are left as they are and listed: the conversion holds a note whole in
// memory, several times over.
inline constexpr uint64_t kMaxConvertedNoteBytes = 32ull << 20;

struct ImportSummary {
  uint64_t files_converted = 0;
  uint64_t links_converted = 0;
  uint64_t frontmatter_normalized = 0;
  uint64_t syntax_converted = 0;
  uint64_t attachments_moved = 0;
  // Vault-relative paths of notes left byte for byte as they were: their frontmatter is not
  // valid YAML (rewriting it would lose its keys), or they are too large.
  std::vector<std::string> invalid_frontmatter;
  std::vector<std::string> too_large;
  // Vault-relative paths of files that stayed where they were because a note left alone still
  // points at them: moving one would break that note's link.
  std::vector<std::string> attachments_kept;
};

struct ConversionHooks {
  std::function<std::string()> new_id;
  std::function<base::Instant()> now;
};

// Converts the vault in place; the first failure ends the run with its text, and what was done
// before it stays done.
[[nodiscard]] Result<ImportSummary> convert_vault(const std::filesystem::path& vault,
                                                  const ConversionHooks& hooks = {});

// The backup archive is written first (including attachments); when it fails nothing is
// converted: "Could not back up the vault before importing: {cause}".
[[nodiscard]] Result<ImportSummary> convert_vault_after_backup(
    const std::filesystem::path& vault, const std::filesystem::path& backup_folder,
    const ConversionHooks& hooks = {});

// The `import-done` payload (keys sorted) of an outcome.
std::string import_done_payload(const Result<ImportSummary>& outcome);

}  // namespace orvelle::imports
