#pragma once
// One running instance per settings folder. Two processes on one settings file would overwrite
// each other's saves, so a later launch hands its command line to the running instance over a
// Unix socket in an owner-only folder and exits. The running instance accepts hand-overs only
// from its own user (SO_PEERCRED).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/second_instance.h"
#include "base/result.h"

namespace orvelle::app {

// $XDG_RUNTIME_DIR/orvelle, or /tmp/orvelle-<uid> without a usable runtime folder; created 0700
// and refused when another user owns it or it is a symbolic link.
[[nodiscard]] Result<std::filesystem::path> instance_folder();

// Creates `folder` 0700 when missing, tightens it when ours and wider, refuses it otherwise.
[[nodiscard]] Status ensure_private_folder(const std::filesystem::path& folder);

// Serves hand-overs on its own thread for as long as it lives; owns the instance lock.
class InstanceServer {
 public:
  using LaunchHandler = std::function<void(LaunchRequest)>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Starts answering. `handler` runs on the server's thread, once per accepted launch, before the
  // later process is told it may exit. Connections made earlier wait in the backlog.
  void start(LaunchHandler handler);

  // The user whose launches are heard: this process's own unless a test picks another.
  void set_expected_peer_uid(uid_t uid) { expected_uid_ = uid; }

 private:
  friend struct InstanceClaimer;
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();
  void answer(int connection);

  int lock_fd_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  uid_t expected_uid_;
  LaunchHandler handler_;
  std::thread thread_;
};

enum class InstanceRole { Primary, HandedOver };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<InstanceServer> server;  // set for the primary only
};

struct HandOverLimits {
  // How long a later launch keeps trying to reach a running instance that holds the lock but is
  // not listening yet, and how long it waits for the answer.
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds answer{5000};
};

// Becomes the running instance for `key` in `folder`, or hands `launch` to the instance that
// already runs. Fails when the folder is unusable or a running instance does not answer.
[[nodiscard]] Result<InstanceClaim> claim_instance(const std::filesystem::path& folder,
                                                   std::string_view key,
                                                   const LaunchRequest& launch,
                                                   HandOverLimits limits = {});

inline constexpr std::string_view kInstanceNotAnswering =
    "Orvelle is already running but did not answer.";

}  // namespace orvelle::app
