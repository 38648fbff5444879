// First sync and no-change sync of a generated vault against real WebDAV servers, and how long
// saves were kept waiting meanwhile: a prober takes the vault's write lock every 5 ms, as the
// editor's saves do, and records its waits. Run through scripts/webdav/bench-sync.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "../../sync/webdav_servers.h"
#include "base/random.h"
#include "generator/vault_generator.h"
#include "sync/sync_run.h"

namespace {

using namespace orvelle;
using Clock = std::chrono::steady_clock;

// Measures lock waits from a thread of its own. Set `lock` before start(), and call finish()
// before reading the totals or letting the probe go: the totals are plain doubles that the thread
// writes, and destroying a joinable std::thread ends the program.
struct Probe {
  std::shared_ptr<base::VaultLock> lock;
  std::atomic<bool> stop{false};
  double longest_ms = 0;
  double total_ms = 0;
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      while (!stop) {
        const auto asked = Clock::now();
        base::VaultLock::Guard guard = lock->acquire();
        const double waited =
            std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        // Released before the sleep, so the prober does not itself hold up the sync for 5 ms a
        // round.
        guard.release();
        longest_ms = std::max(longest_ms, waited);
        total_ms += waited;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

void run(const sync::testing::DavServer& server, const bench::GeneratedVault& vault,
         uint32_t folder_requests) {
  // A random folder name keeps the files of earlier runs out of the first sync.
  const std::string folder = "bench-" + base::random_alphanumeric(8);
  sync::testing::raw_request(server, "MKCOL", server.url + "/" + folder + "/");
  sync::SyncSettings settings{server.url + "/" + folder, server.user, server.password,
                              folder_requests};
  // The second pass syncs the same vault and folder again, with what the first left in place;
  // locks and probe are new, so the waits of one pass do not count in the other.
  for (const char* label : {"first sync", "no-change sync"}) {
    sync::SyncHooks hooks;
    hooks.maintenance_lock = base::VaultLock::create();
    hooks.write_lock = base::VaultLock::create();
    std::atomic<bool> running{false};
    hooks.maintenance_running = &running;
    Probe probe;
    probe.lock = hooks.write_lock;
    probe.start();
    const auto start = Clock::now();
    Result<sync::SyncSummary> done = sync::run_vault_sync(vault.root, settings, hooks);
    // Taken before finish(), whose join may have to wait out the prober's last sleep.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    probe.finish();
    if (!done.ok()) {
      fmt::print("{:<9} {:<15} FAILED: {}\n", server.name, label, done.error());
      return;
    }
    fmt::print(
        "{:<9} {:<15} {:>8.2f} s  uploaded {:>6} downloaded {:>6}  saves waited at most "
        "{:>7.1f} ms, {:>8.1f} ms in all\n",
        server.name, label, seconds, done->uploaded, done->downloaded, probe.longest_ms,
        probe.total_ms);
  }
  // The next server gets the same vault, so the sync state kept for this one is removed; the error
  // code keeps a missing file from throwing.
  std::error_code ec;
  std::filesystem::remove(vault.root / ".orvelle" / "sync_state.json", ec);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t notes = argc > 1 ? std::stoul(argv[1]) : 10000;
  // The vault's sync_folder_requests setting; 0 is the default.
  const auto folder_requests = static_cast<uint32_t>(argc > 2 ? std::stoul(argv[2]) : 0);
  // Done while the program has a single thread, ahead of the probes that run() starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto servers = sync::testing::load_servers();
  Result<bench::GeneratedVault> vault = bench::cached_vault(bench::VaultOptions{notes, 1, 0});
  if (!vault.ok()) {
    fmt::print("cannot generate the vault: {}\n", vault.error());
    return 1;
  }
  fmt::print("{} notes, {:.1f} MB, {} cores\n", vault->notes.size(), vault->bytes / 1e6,
             std::thread::hardware_concurrency());
  // Servers take their turns one by one, so they do not compete for the machine; a failed sync is
  // printed but leaves the exit code at 0.
  for (const auto& [name, server] : servers) run(server, *vault, folder_requests);
  return 0;
}
