#pragma once
// Loads the settings once at start; the only copy then lives in AppState.

#include "records/app_config.h"

namespace orvelle::app {

records::AppConfig load_settings_at_start();

}  // namespace orvelle::app
