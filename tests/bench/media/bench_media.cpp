// The remote-image proxy's throughput and thread count on a page of 50 images from a loopback
// origin (in a child process, so only the proxy's threads are counted), and the orphan scan on
// a generated vault with 2,000 attachments, beside a floor that only reads every note.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "platform/image_fetch.h"
#include "platform/loopback_http_server.h"
#include "generator/vault_generator.h"
#include "vault/orphan_attachments.h"

namespace {

namespace fs = std::filesystem;
using orvelle::platform::ByteBudget;
using orvelle::platform::FetchPool;
using orvelle::platform::ImageFetchResult;
using orvelle::platform::ImageNetwork;
using orvelle::platform::IpAddress;

constexpr int kImages = 50;
constexpr size_t kImageBytes = 200 * 1024;
// Set once in main before a benchmark runs; the pool's threads only read it, so it needs no lock.
uint16_t g_origin_port = 0;

// Linux lists one entry per thread of the process in this folder, the main thread included; the
// names starting with a dot are the folder links. Gives 0 when the folder cannot be opened.
int thread_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// The origin answers after 20 ms, as a near server would.
[[noreturn]] void run_origin(int port_pipe) {
  orvelle::testing::LoopbackHttpServer server;
  const std::string body(kImageBytes, 'i');
  for (int i = 0; i < kImages; ++i) {
    server.on("/img" + std::to_string(i) + ".png", [body](int fd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      orvelle::testing::LoopbackHttpServer::send_all(
          fd, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    });
  }
  // The port crosses as its raw two bytes, which works because both ends are the same program on
  // the same machine.
  uint16_t port = server.port();
  (void)!::write(port_pipe, &port, sizeof port);
  char c;
  // Nothing is ever sent this way, so the read blocks while the server's handlers work, and
  // returns 0 once the parent's end is closed.
  while (::read(port_pipe, &c, 1) > 0) {
  }
  ::_exit(0);  // the parent closed the pipe: stop
}

class LoopbackNetwork : public ImageNetwork {
 public:
  bool is_public(const IpAddress&) const override { return true; }
  orvelle::Result<std::vector<IpAddress>> resolve(const std::string&, uint16_t) const override {
    return std::vector<IpAddress>{IpAddress::v4(0x7f000001)};
  }
  uint16_t connect_port(uint16_t) const override { return g_origin_port; }
};

void BM_ProxyFiftyImages(benchmark::State& state) {
  const LoopbackNetwork network;
  // All 50 images together are 10,240,000 bytes, well below this limit of 167,772,160, so the
  // budget does not hold the downloads back.
  ByteBudget budget(160ull * 1024 * 1024);
  int peak = 0;
  int failures = 0;
  for (auto _ : state) {
    FetchPool pool(static_cast<size_t>(state.range(0)), 512);
    std::mutex mutex;
    std::condition_variable done_cv;
    int done = 0;
    for (int i = 0; i < kImages; ++i) {
      // The loop variable is copied because it moves on before the task runs. The rest is captured
      // by reference, so the round must not end before all tasks have counted themselves in done.
      pool.submit([&, i] {
        ImageFetchResult r = orvelle::platform::fetch_remote_image(
            "http://img.example/img" + std::to_string(i) + ".png", network, &budget);
        if (r.image) {
          // The budget outlives the rounds, so an image's reservation is given back here;
          // otherwise the reservations would add up from round to round.
          budget.release(r.image->reserved);
        }
        std::lock_guard<std::mutex> lock(mutex);
        failures += r.image ? 0 : 1;
        // The count was raised just above under the same lock, so it equals 1 for the first
        // failure of the whole run only, and one message is printed instead of fifty.
        if (!r.image && failures == 1) std::fprintf(stderr, "failed: %s\n", r.failure.message.c_str());
        ++done;
        done_cv.notify_one();
      });
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (done < kImages) {
      // Waking at least every 2 ms, even when no image has finished, samples the thread count
      // during the downloads. The peak is therefore a sampled one and can miss a very short-lived
      // thread.
      done_cv.wait_for(lock, std::chrono::milliseconds(2));
      peak = std::max(peak, thread_count());
    }
  }
  state.counters["peak_threads"] = peak;
  state.counters["failures"] = failures;
  state.counters["images_per_s"] =
      benchmark::Counter(kImages, benchmark::Counter::kIsIterationInvariantRate);
}

struct OrphanVault {
  fs::path root;
};

// Builds the vault for a size once and shares it between both benchmarks, so scan and floor read
// the same files. The reference stays valid because a std::map does not move its entries when
// others are added.
const OrphanVault& orphan_vault(size_t notes) {
  static std::map<size_t, OrphanVault> vaults;
  auto it = vaults.find(notes);
  if (it != vaults.end()) return it->second;
  fs::path root = fs::temp_directory_path() / ("orvelle-bench-orphans-" + std::to_string(notes));
  // generate_vault wants a missing or empty folder, and an interrupted run may have left one
  // behind.
  fs::remove_all(root);
  orvelle::bench::VaultOptions options;
  options.notes = notes;
  options.seed = 7;
  auto generated = orvelle::bench::generate_vault(root, options);
  if (!generated.ok()) {
    std::fprintf(stderr, "generate: %s\n", generated.error().c_str());
    std::exit(1);
  }
  // 2,000 attachments; every other one is named by some note.
  const fs::path attachments = root / ".orvelle" / "attachments";
  fs::create_directories(attachments);
  // A fixed seed gives the same attachment names and the same choice of notes in each run.
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "%08llx-1111-4222-8333-%012llx_image %d.png",
                  static_cast<unsigned long long>(random() & 0xffffffff),
                  static_cast<unsigned long long>(random() & 0xffffffffffffull), i);
    std::ofstream(attachments / name) << "png";
    // Even numbers get a link, so 1,000 attachments are named and 1,000 are not. One note may be
    // drawn several times, which is why links are appended.
    if (i % 2 == 0) {
      const fs::path& note = generated->notes[static_cast<size_t>(random() % generated->notes.size())];
      std::string encoded(name);
      size_t space = encoded.find(' ');
      // A bare space would end a Markdown link's target, and the name has just one: "_image 4.png"
      // becomes "_image%204.png".
      encoded.replace(space, 1, "%20");
      std::ofstream(note, std::ios::app) << "\n![](.orvelle/attachments/" << encoded << ")\n";
    }
  }
  return vaults.emplace(notes, OrphanVault{root}).first->second;
}

void BM_FindOrphanedAttachments(benchmark::State& state) {
  // Building the vault happens here, before the loop, and so stays out of the timing.
  const OrphanVault& vault = orphan_vault(static_cast<size_t>(state.range(0)));
  size_t orphans = 0;
  for (auto _ : state) {
    auto found = orvelle::vault::scan_orphaned_attachments(vault.root);
    if (!found.ok()) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    orphans = found->size();
  }
  state.counters["orphans"] = static_cast<double>(orphans);
}

// What any scan must pay: walking the vault and reading every note whole, one thread.
void BM_ReadEveryNoteFloor(benchmark::State& state) {
  const OrphanVault& vault = orphan_vault(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(vault.root)) {
      // The walk also passes through the attachments folder, but only notes are opened.
      if (e.path().extension() != ".md") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int pipe_fds[2];
  // Both ways: the port comes back, and closing it tells the origin to stop.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pipe_fds) != 0) return 1;
  // The fork comes before any benchmark starts threads, since a child inherits only the thread
  // that called fork.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Does not return, so the child never reaches the benchmarks below. Its copy of the parent's
    // end had to be closed first, or it would never see that end close.
    run_origin(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  // With the child's end closed here, a child that died early, or a fork that failed, makes this
  // read return 0 instead of blocking.
  if (::read(pipe_fds[0], &g_origin_port, sizeof g_origin_port) != sizeof g_origin_port) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  for (int workers : {1, 6}) {
    benchmark::RegisterBenchmark("BM_ProxyFiftyImages", BM_ProxyFiftyImages)
        ->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  }
  for (int64_t size : orvelle::bench::bench_sizes()) {
    benchmark::RegisterBenchmark("BM_FindOrphanedAttachments", BM_FindOrphanedAttachments)
        ->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_ReadEveryNoteFloor", BM_ReadEveryNoteFloor)
        ->Arg(size)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  // The folder name must match the one orphan_vault builds. A size whose benchmarks were filtered
  // out has no folder, and removing nothing is no error.
  for (int64_t size : orvelle::bench::bench_sizes()) {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("orvelle-bench-orphans-" + std::to_string(size)), ec);
  }
  return 0;
}
