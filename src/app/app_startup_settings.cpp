/*
 * Start-up gets its settings straight from the config loader, unchanged.
 */
#include "app/startup_settings.h"

#include "config/config_file.h"

namespace orvelle::app {

records::AppConfig load_settings_at_start() { return config::load_app_config(); }

}  // namespace orvelle::app
