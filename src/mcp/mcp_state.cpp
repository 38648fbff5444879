/*
 * Builds the shared MCP state at start-up and manages the endpoint's slot afterwards. setup_mcp
 * goes through build_shared, which prepares the credential folder, loads the grants, refreshes
 * them against the saved vaults and writes them back before any state is shared; a failure on that
 * path becomes the text held by the runtime. Later ensure_bridge fills the bridge slot and writes
 * the connection files, and stop_bridge empties it. manage_runtime and managed_runtime hand the
 * finished runtime over through one process-wide slot with its own mutex.
 */
#include "mcp/mcp_state.h"

#include <sys/stat.h>
#include <time.h>

#include "base/log.h"
#include "mcp/bridge/endpoint.h"
#include "mcp/policy/credentials.h"
#include "mcp/policy/vault_identity.h"
#include "records/json_read.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileInvalidRepair =
    "MCP permission file is invalid. Repair it or remove it to revoke all grants.";
constexpr std::string_view kFileInvalid = "MCP permission file is invalid.";
constexpr std::string_view kTooManyGrants = "Too many MCP grants.";

// Accepts exactly 32 hex digits in either case, the length new_hex_uuid produces. The id becomes a
// file name in connection_file, so this also keeps slashes and dots out of that path.
bool is_hex_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// A link to an existing file counts as present here and is then refused by read_limited_file,
// which does not follow links; a dangling link counts as absent.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<records::Grant>> load_grants(const fs::path& file) {
  // A missing file means no grants yet, so a first start succeeds with an empty list.
  if (!exists_following_links(file)) return std::vector<records::Grant>{};
  ORV_ASSIGN(std::string bytes, read_limited_file(file, kGrantsFileLimit));
  Result<std::vector<records::Grant>> grants =
      records::from_text<std::vector<records::Grant>>(bytes);
  // The parser's own description of the record is never shown.
  if (!grants.ok()) return make_error(std::string(kFileInvalidRepair));
  // 128 grants pass and 129 are refused; the limit also bounds the pairwise id comparison in
  // refresh_grants.
  if (grants->size() > kMaxGrants) return make_error(std::string(kTooManyGrants));
  return grants;
}

// Checks every grant and keeps an enabled one enabled, with a new secret, only while its saved
// vault still records its id.
Status refresh_grants(std::vector<records::Grant>& grants,
                      const std::vector<SavedVaultRef>& saved) {
  // Views into the ids held by `grants`; they stay valid because the loop neither resizes the
  // vector nor changes an id.
  std::vector<std::string_view> seen;
  for (records::Grant& grant : grants) {
    // One malformed grant fails the whole list. build_shared then returns before its rewrite,
    // which leaves the file as it was found.
    if (!is_hex_id(grant.id)) return make_error(std::string(kFileInvalid));
    for (std::string_view id : seen) {
      if (id == grant.id) return make_error(std::string(kFileInvalid));
    }
    seen.push_back(grant.id);
    if (grant.root.empty() || grant.root.front() != '/')
      return make_error(std::string(kFileInvalid));
    if (grant.mode != records::Access::Off) {
      // The marker is checked only on enabled grants, so one that is off may lack it.
      if (grant.marker.size() != 64) return make_error(std::string(kFileInvalid));
      bool registered = false;
      for (const SavedVaultRef& v : saved) {
        // Both halves must match: a vault that is still saved but records another grant's id, or
        // none, does not keep this grant enabled.
        if (same_vault(grant.vault, v.path, v.bookmark_id) && v.mcp_grant_id == grant.id) {
          registered = true;
          break;
        }
      }
      if (registered) {
        // A secret handed out in an earlier run no longer matches the one run_native_edit compares
        // with.
        grant.secret = new_mcp_secret();
      } else {
        grant.mode = records::Access::Off;
      }
    }
    // Tested again rather than in an else branch, so it covers grants loaded as off as well as
    // those switched off just above.
    if (grant.mode == records::Access::Off) grant.secret.clear();
  }
  return {};
}

}  // namespace

Result<std::vector<SavedVaultRef>> saved_vaults(const base::Guarded<records::AppConfig>& config) {
  Result<std::vector<SavedVaultRef>> saved = config.with(
      [](const records::AppConfig& loaded) { return saved_vault_refs(loaded.vaults); });
  if (!saved.ok()) return make_error(std::string(kConfigUnavailable));
  return saved;
}

namespace {

Result<std::shared_ptr<McpShared>> build_shared(const McpHost& host,
                                                const fs::path& settings_file) {
  fs::path settings_dir = settings_file.parent_path();
  // A bare file name has no parent part and is refused rather than resolved against the working
  // directory.
  if (settings_dir.empty()) return make_error("Config directory is unavailable.");
  const fs::path credential_dir = settings_dir / "mcp";
  ORV_TRY(ensure_credential_dir(credential_dir));
  const fs::path grants_file = credential_dir / "grants.json";
  ORV_ASSIGN(std::vector<records::Grant> grants, load_grants(grants_file));
  ORV_ASSIGN(std::vector<SavedVaultRef> saved, saved_vaults(host.config));
  ORV_TRY(refresh_grants(grants, saved));
  // Enabled grants always get new secrets, so every start rewrites an existing file.
  if (exists_following_links(grants_file)) ORV_TRY(write_grants_file(grants_file, grants));
  return std::make_shared<McpShared>(host, credential_dir, std::move(grants));
}

// A function-local static is constructed on first use, so callers do not depend on the order in
// which global objects are initialized.
std::mutex& runtime_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const McpRuntime>& runtime_slot() {
  static std::shared_ptr<const McpRuntime> slot;
  return slot;
}

}  // namespace

BridgeHandle::BridgeHandle(std::string url, std::unique_ptr<Endpoint> running)
    : endpoint(std::move(url)), server(std::move(running)) {}
// The moves and the destructor are defined here because the header only forward-declares Endpoint,
// and unique_ptr needs the complete type to delete it.
BridgeHandle::BridgeHandle(BridgeHandle&&) noexcept = default;
BridgeHandle& BridgeHandle::operator=(BridgeHandle&&) noexcept = default;
BridgeHandle::~BridgeHandle() = default;

McpShared::McpShared(McpHost host, fs::path credentials, std::vector<records::Grant> loaded)
    : app(std::move(host)), credential_dir(std::move(credentials)), grants(std::move(loaded)) {}

McpShared::~McpShared() = default;

void McpShared::attach_windows(std::shared_ptr<GateWindows> windows) {
  std::lock_guard<std::mutex> lock(windows_lock_);
  windows_ = std::move(windows);
}

// Hands out a shared pointer, so an edit keeps its windows object alive even if attach_windows
// replaces it meanwhile.
std::shared_ptr<GateWindows> McpShared::gate_windows() const {
  std::lock_guard<std::mutex> lock(windows_lock_);
  return windows_;
}

McpRuntime setup_mcp(const McpHost& host, const fs::path& settings_file) {
  Result<std::shared_ptr<McpShared>> shared = build_shared(host, settings_file);
  if (!shared.ok()) {
    base::logger("app_lib::mcp")->error("MCP is unavailable: {}", shared.error());
    return shared.error();
  }
  return std::move(shared).value();
}

void start_mcp_bridge_if_granted(const std::shared_ptr<McpShared>& shared) {
  // Held through ensure_bridge, so the grants cannot change while connection files are written
  // from them. It is taken before the bridge slot, as the lock order requires.
  std::shared_lock<std::shared_mutex> lock(shared->grants_lock);
  bool enabled = false;
  for (const records::Grant& grant : shared->grants) {
    if (grant.mode != records::Access::Off) enabled = true;
  }
  if (!enabled) return;
  Result<std::string> url = ensure_bridge(shared, shared->grants);
  if (!url.ok()) base::logger("app_lib::mcp")->error("MCP could not start: {}", url.error());
}

Result<std::optional<std::string>> registered_vault_grant_id(const McpHost& host,
                                                             const records::VaultRef& vault) {
  auto config = host.config.lock();
  if (!config.ok()) return make_error(std::string(kConfigUnavailable));
  for (const records::VaultConfig& v : (*config)->vaults) {
    // A registered vault without a grant succeeds with an empty optional; only a vault that
    // matches no saved one gives kNotRegistered.
    if (same_vault(vault, v.path, v.bookmark_id)) return v.mcp_grant_id;
  }
  return make_error(std::string(kNotRegistered));
}

Result<std::string> ensure_bridge(const std::shared_ptr<McpShared>& shared,
                                  const std::vector<records::Grant>& grants) {
  // Held for the whole start, so two callers cannot each start an endpoint; the second finds the
  // first one's handle.
  std::lock_guard<std::mutex> slot(shared->bridge_lock);
  // On this path `grants` is not looked at: connection files are written only when a new endpoint
  // starts.
  if (shared->bridge && shared->bridge->server->accepting()) return shared->bridge->endpoint;
  // An endpoint whose accept loop ended is replaced rather than reported as running.
  shared->bridge.reset();
  ORV_ASSIGN(std::unique_ptr<Endpoint> server, Endpoint::start(shared));
  const std::string url = server->url();
  for (const records::Grant& grant : grants) {
    if (grant.mode == records::Access::Off) continue;
    // The server is still a local here, so a failed write drops it and leaves the slot empty.
    Status written =
        write_connection_file(shared->connection_file(grant.id), connection_for_grant(grant, url));
    if (!written.ok()) return written.take_error();
  }
  shared->bridge.emplace(url, std::move(server));
  return url;
}

void stop_bridge(McpShared& shared) {
  // Declared outside the locked block so that the endpoint is destroyed after bridge_lock is
  // released, not while other callers wait for the slot.
  std::optional<BridgeHandle> taken;
  {
    std::lock_guard<std::mutex> slot(shared.bridge_lock);
    taken.swap(shared.bridge);
  }
  // Dropping the handle stops the endpoint without waiting for its connections.
}

int64_t endpoint_now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::nanoseconds boottime_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // Both parts are added as nanoseconds: 5 s and 250 ns give 5000000250.
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::shared_ptr<const McpRuntime> managed_runtime() {
  std::lock_guard<std::mutex> lock(runtime_mutex());
  return runtime_slot();
}

void manage_runtime(McpRuntime runtime) {
  std::lock_guard<std::mutex> lock(runtime_mutex());
  // Replaces the pointer, not the object behind it, so a caller still holding the earlier runtime
  // can go on using it.
  runtime_slot() = std::make_shared<const McpRuntime>(std::move(runtime));
}

}  // namespace orvelle::mcp
