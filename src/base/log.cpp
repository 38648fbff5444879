#include "base/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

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
      r->level = spdlog::level::from_str(wanted);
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
  auto created = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  created->set_level(r.level);
  created->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace orvelle::base
