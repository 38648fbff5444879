#pragma once
// One logger per module target ("app_lib::commands"), all writing to one shared sink so lines
// from different threads never interleave.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace orvelle::base {

// The logger for `target`, created on first use and cached; safe from any thread. Lines carry
// the time, level and target and are flushed at once. The level comes from ORVELLE_LOG
// (trace, debug, info, warn, error, off), info by default.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// True when ORVELLE_TRACE is 1 (read once): background work then logs its steps to
// `app_lib::trace`, beside the command trace.
bool tracing();

}  // namespace orvelle::base
