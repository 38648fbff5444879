#include "app/startup_settings.h"

namespace orvelle::app {

records::AppConfig load_settings_at_start() { return records::AppConfig{}; }

}  // namespace orvelle::app
