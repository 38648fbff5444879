#include "commands/command_trace.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"

namespace orvelle::commands {
namespace {

std::shared_ptr<spdlog::logger> trace_log() {
  static const std::shared_ptr<spdlog::logger> log = base::logger("app_lib::trace");
  return log;
}

}  // namespace

bool command_trace_enabled() {
  static const bool enabled = [] {
    const char* flag = std::getenv("ORVELLE_TRACE");
    return flag != nullptr && std::string_view(flag) == "1";
  }();
  return enabled;
}

Responder traced_responder(std::string_view name, Responder inner) {
  static std::atomic<uint64_t> next_id{0};
  const uint64_t id = ++next_id;
  const auto started = std::chrono::steady_clock::now();
  // Warn level: the trace must show even when ORVELLE_LOG leaves out info lines.
  trace_log()->warn("command {} #{} start", name, id);
  // Responder's deliver must be copyable; the inner one is not, so it is shared.
  auto shared = std::make_shared<Responder>(std::move(inner));
  return Responder([shared, id, started, name = std::string(name)](bool ok, std::string text) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    trace_log()->warn("command {} #{} end {} {:.1f} ms {} bytes", name, id, ok ? "ok" : "err", ms,
                      text.size());
    if (ok) {
      shared->resolve(std::move(text));
    } else {
      shared->reject(std::move(text));
    }
  });
}

}  // namespace orvelle::commands
