#include "base/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvelle::base {
namespace {

struct LoggerRegistry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  spdlog::level::level_enum level = spdlog::level::info;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LoggerRegistry& registry() {
  // Never destroyed: threads still logging while the process exits must find it intact.
  static auto* instance = [] {
    auto* r = new LoggerRegistry;
    r->sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    r->sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    if (const char* wanted = std::getenv("ORVELLE_LOG"); wanted != nullptr && *wanted != '\0') {
      // from_str answers "off" for unknown names; a typo must not silence the log.
      const auto level = spdlog::level::from_str(wanted);
      if (level != spdlog::level::off || std::string_view(wanted) == "off") r->level = level;
    }
    return r;
  }();
  return *instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  LoggerRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto found = r.loggers.find(target); found != r.loggers.end()) return found->second;
  const std::string name(target);
  // A logger someone made directly through spdlog under this name is reused, not shadowed.
  std::shared_ptr<spdlog::logger> found = spdlog::get(name);
  if (!found) {
    found = std::make_shared<spdlog::logger>(name, r.sink);
    found->set_level(r.level);
    found->flush_on(spdlog::level::trace);
    try {
      spdlog::register_logger(found);
    } catch (const spdlog::spdlog_ex&) {
      // Registered by another thread meanwhile outside this helper; ours still works.
    }
  }
  r.loggers.emplace(name, found);
  return found;
}

bool tracing() {
  static const bool on = [] {
    const char* flag = std::getenv("ORVELLE_TRACE");
    return flag != nullptr && std::string_view(flag) == "1";
  }();
  return on;
}

}  // namespace orvelle::base
