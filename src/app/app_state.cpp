/*
 * Builds the shared state: the loaded settings are moved in and three separate locks created.
 */
#include "app/app_state.h"

namespace orvelle::app {

AppState::AppState(records::AppConfig loaded)
    : config(std::move(loaded)),
      vault_switch_lock(std::make_shared<base::VaultLock>()),
      maintenance_lock(std::make_shared<base::VaultLock>()),
      write_lock(std::make_shared<base::VaultLock>()) {}

}  // namespace orvelle::app
