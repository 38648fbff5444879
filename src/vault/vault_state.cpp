/*
 * Loads and saves a vault's view state as one JSON file in its hidden folder; both directions take
 * the path from vault_state_file, so they cannot disagree on it.
 */
#include "vault/vault_state.h"

#include <sys/stat.h>

#include "records/json_read.h"
#include "records/json_write.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {

std::filesystem::path vault_state_file(const std::filesystem::path& vault) {
  return hidden_folder(vault) / "state.json";
}

Result<records::VaultState> load_vault_state(const std::filesystem::path& vault) {
  const std::filesystem::path file = vault_state_file(vault);
  struct stat st {};
  // Any failure of stat yields the defaults, not just a missing file.
  if (::stat(file.c_str(), &st) != 0) return records::default_vault_state();
  ORV_ASSIGN(std::string text, read_utf8_file(file));
  return records::from_text<records::VaultState>(text);
}

Status save_vault_state(const std::filesystem::path& vault, const records::VaultState& state) {
  return write_atomic(vault_state_file(vault), records::to_pretty(state));
}

}  // namespace orvelle::vault
