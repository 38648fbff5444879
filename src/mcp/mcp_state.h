#pragma once
// The MCP state of one run: the grants, the credential folder, the loopback endpoint slot and
// the replay list, built once at start-up by setup_mcp and shared by the commands, the endpoint
// and the edit worker. Lock order: grants, then the vault-switch lock, then the bridge slot; the
// settings lock and the replay list are held only briefly and never while waiting for another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "mcp/editor_gate.h"
#include "mcp/mcp_host.h"
#include "mcp/policy/vault_identity.h"
#include "records/mcp.h"

namespace orvelle::mcp {

class Endpoint;

inline constexpr size_t kMaxGrants = 128;
inline constexpr std::string_view kConfigUnavailable = "Config is unavailable.";
inline constexpr std::string_view kNotRegistered = "This vault is not registered.";

// Requests the endpoint accepted recently, aged on CLOCK_BOOTTIME so a suspend counts as time.
struct ReplayEntry {
  std::string nonce;
  std::chrono::nanoseconds recorded;
};
using ReplayList = std::deque<ReplayEntry>;

// The running endpoint: its URL and the server, stopped when the handle is dropped.
struct BridgeHandle {
  std::string endpoint;
  std::unique_ptr<Endpoint> server;

  BridgeHandle(std::string url, std::unique_ptr<Endpoint> running);
  BridgeHandle(BridgeHandle&&) noexcept;
  BridgeHandle& operator=(BridgeHandle&&) noexcept;
  ~BridgeHandle();
};

struct McpShared : std::enable_shared_from_this<McpShared> {
  McpShared(McpHost host, std::filesystem::path credentials, std::vector<records::Grant> loaded);
  ~McpShared();

  // What the integration uses of the application.
  McpHost app;
  const std::filesystem::path credential_dir;
  // The settings file beside the credential folder.
  std::filesystem::path settings_file() const {
    return credential_dir.parent_path() / "config.json";
  }
  std::filesystem::path grants_file() const { return credential_dir / "grants.json"; }
  std::filesystem::path connection_file(const std::string& grant_id) const {
    return credential_dir / (grant_id + ".json");
  }

  // Written only by mcp_set_access, which holds it exclusively for its whole run.
  mutable std::shared_mutex grants_lock;
  std::vector<records::Grant> grants;

  std::mutex bridge_lock;
  std::optional<BridgeHandle> bridge;

  base::Guarded<ReplayList> replay_list;

  // The edits the windows are asked about; while one is pending nothing quits or closes.
  EditorGate editor_gate;
  bool edit_running() const { return editor_gate.is_active(); }
  // How long an edit waits for the windows' answers.
  std::chrono::milliseconds editor_wait = kEditorWait;

  // The windows the gate asks; attached by the shell once it runs, none before (an edit then
  // finds no window to authorize it).
  void attach_windows(std::shared_ptr<GateWindows> windows);
  std::shared_ptr<GateWindows> gate_windows() const;

 private:
  mutable std::mutex windows_lock_;
  std::shared_ptr<GateWindows> windows_;
};

// Ready with the shared state, or unavailable with the start-up failure text for the whole run.
using McpRuntime = std::variant<std::shared_ptr<McpShared>, std::string>;

// Loads, checks and refreshes the grants (every enabled grant gets a new secret) and builds the
// shared state; never fails the caller. A failure is logged "MCP is unavailable: {text}".
// `settings_file` is the settings file whose folder holds the credential folder `mcp`.
McpRuntime setup_mcp(const McpHost& host, const std::filesystem::path& settings_file);

// The saved vaults as the vault checks compare them, copied out under the settings lock;
// kConfigUnavailable when the settings cannot be read.
[[nodiscard]] Result<std::vector<SavedVaultRef>> saved_vaults(
    const base::Guarded<records::AppConfig>& config);

// The endpoint's start task: starts the endpoint when a loaded grant is enabled, logging a
// failure "MCP could not start: {text}".
void start_mcp_bridge_if_granted(const std::shared_ptr<McpShared>& shared);

// The `mcp_grant_id` recorded in the saved vault that `vault` names exactly.
[[nodiscard]] Result<std::optional<std::string>> registered_vault_grant_id(
    const McpHost& host, const records::VaultRef& vault);

// Starts the endpoint unless one is running and accepting, writing the connection file of every
// enabled grant of `grants` with its address; returns the endpoint URL. A handle whose accept
// loop has ended is replaced, so a dead endpoint is never reported as running.
[[nodiscard]] Result<std::string> ensure_bridge(const std::shared_ptr<McpShared>& shared,
                                                const std::vector<records::Grant>& grants);

// Takes the endpoint out of its slot and stops it without waiting for its connections.
void stop_bridge(McpShared& shared);

// The endpoint clock: seconds since the Unix epoch on the real-time clock.
int64_t endpoint_now_unix();
// CLOCK_BOOTTIME, which keeps counting while the machine sleeps.
std::chrono::nanoseconds boottime_now();

// The runtime the application manages for the commands; empty until start-up set it.
std::shared_ptr<const McpRuntime> managed_runtime();
void manage_runtime(McpRuntime runtime);

}  // namespace orvelle::mcp
