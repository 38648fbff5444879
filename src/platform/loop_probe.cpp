#include "platform/loop_probe.h"

#include <glib.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace orvelle::platform {

namespace {

struct Probe {
  std::FILE* out = nullptr;
  gint64 last = 0;
  gint64 last_cpu = 0;
};

// CPU time of the calling thread: tells a loop that was busy from one that was not scheduled.
gint64 thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<gint64>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

constexpr guint kTickMs = 5;
constexpr gint64 kReportAboveUs = 10'000;

}  // namespace

void start_loop_probe_if_requested() {
  const char* file = std::getenv("ORVELLE_BENCH_LOOP_GAPS");
  if (file == nullptr || *file == '\0') return;
  std::FILE* out = std::fopen(file, "a");
  if (out == nullptr) return;
  // Lives as long as the process: the timer never stops.
  auto* probe = new Probe{out, g_get_monotonic_time(), thread_cpu_us()};
  g_timeout_add(kTickMs, [](gpointer data) -> gboolean {
    auto* p = static_cast<Probe*>(data);
    gint64 now = g_get_monotonic_time();
    gint64 cpu = thread_cpu_us();
    gint64 gap = now - p->last;
    gint64 busy = cpu - p->last_cpu;
    p->last = now;
    p->last_cpu = cpu;
    if (gap > kReportAboveUs) {
      std::fprintf(p->out, "%lld %lld %lld\n", static_cast<long long>(now),
                   static_cast<long long>(gap), static_cast<long long>(busy));
      std::fflush(p->out);
    }
    return G_SOURCE_CONTINUE;
  }, probe);
}

}  // namespace orvelle::platform
