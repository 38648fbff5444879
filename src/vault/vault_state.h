#pragma once
// The interface's view state of a vault (panel sizes, sort modes, the last note) lives in the
// vault's own hidden folder, so it comes back as it was whenever the vault is opened.

#include <filesystem>

#include "base/result.h"
#include "records/vault_state.h"

namespace orvelle::vault {

// `<vault>/.orvelle/state.json`.
std::filesystem::path vault_state_file(const std::filesystem::path& vault);

// The stored state, or the defaults when the file cannot be found (nothing is created). A file
// that cannot be read or is not a valid state fails with the reader's text and stays untouched.
[[nodiscard]] Result<records::VaultState> load_vault_state(const std::filesystem::path& vault);

// Replaces the file atomically with the state's pretty JSON (all keys in declared order). Does
// not create a missing hidden folder.
[[nodiscard]] Status save_vault_state(const std::filesystem::path& vault,
                                      const records::VaultState& state);

}  // namespace orvelle::vault
