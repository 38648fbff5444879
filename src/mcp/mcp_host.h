#pragma once
// What the MCP integration uses of the application that hosts it: the settings, the three vault
// locks and the vaults' search indexes. The application fills it in at start-up and hands it
// down, so this layer never reaches up into the one above.

#include <functional>
#include <memory>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "base/vault_lock.h"
#include "records/app_config.h"

namespace orvelle::search {
class SearchIndex;
}  // namespace orvelle::search

namespace orvelle::mcp {

using IndexHandle = std::shared_ptr<search::SearchIndex>;

struct McpHost {
  base::Guarded<records::AppConfig>& config;
  std::shared_ptr<base::VaultLock> vault_switch_lock;
  std::shared_ptr<base::VaultLock> maintenance_lock;
  std::shared_ptr<base::VaultLock> write_lock;
  // The index of a vault the application knows (none while the active vault has none open), or
  // the refusal.
  std::function<Result<IndexHandle>(const std::string& vault_path)> search_index_for_vault;
};

}  // namespace orvelle::mcp
