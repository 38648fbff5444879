#pragma once
// How many notes and other files a vault holds and how many bytes they take. Its own walk: the
// hidden folder counts only with its attachments, any `.trash` folder is left out, and other dot
// entries count like everything else.

#include <filesystem>

#include "records/results.h"

namespace orvelle::commands {

// Never fails: an unreadable vault gives zeros, a file whose size cannot be read counts as 0.
records::VaultStats compute_vault_stats(const std::filesystem::path& vault);

}  // namespace orvelle::commands
