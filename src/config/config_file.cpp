#include "config/config_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/utf8.h"
#include "config/secret_store.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
// Copies made within one second get a counter; past this many something is looping.
constexpr int kCopyNameAttempts = 100;
// Fault descriptions are short; anything longer is cut so no large part of a file can travel
// into a log or onto the screen.
constexpr size_t kMaxReasonLength = 240;

// The result of reading the settings file's bytes.
struct RawFile {
  enum class State { Missing, Failed, Read } state;
  std::string bytes;
  std::string error;
};

RawFile read_raw(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {RawFile::State::Missing, {}, {}};
    return {RawFile::State::Failed, {}, base::system_error_text(errno)};
  }
  ::close(fd);
  Result<std::string> bytes = base::read_file(path);
  if (!bytes.ok()) return {RawFile::State::Failed, {}, bytes.error()};
  return {RawFile::State::Read, std::move(bytes).value(), {}};
}

// A fault description fit for standard error and the log: one line, no control characters,
// bounded. The reader never quotes string values, but a hand-edited file can put anything
// into a key name.
std::string safe_reason(std::string_view reason) {
  std::string out;
  for (char c : reason) {
    if (out.size() >= kMaxReasonLength) {
      out += "…";
      break;
    }
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return base::to_valid_utf8_lossy(out);
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// An earlier copy in `folder` whose bytes equal `bytes`.
std::optional<fs::path> identical_copy(const fs::path& folder, std::string_view bytes) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.rfind(kUnreadableCopyPrefix, 0) != 0) continue;
    Result<std::string> content = base::read_file(it->path());
    if (content.ok() && *content == bytes) return it->path();
  }
  return std::nullopt;
}

struct KeptCopy {
  fs::path path;
  bool made_now = false;
};

// Keeps `bytes` in "config.unreadable-<UTC time>.json" beside the settings unless an identical
// copy exists. A copy is never replaced: a second one in the same second gets a counter.
Result<KeptCopy> keep_copy(const fs::path& folder, std::string_view bytes) {
  if (auto existing = identical_copy(folder, bytes)) return KeptCopy{*existing, false};
  const std::string stem = std::string(kUnreadableCopyPrefix) + utc_stamp();
  const std::string exists_text = base::system_error_text(EEXIST);
  for (int attempt = 1; attempt <= kCopyNameAttempts; ++attempt) {
    fs::path copy =
        folder / (attempt == 1 ? stem + ".json" : fmt::format("{}-{}.json", stem, attempt));
    Status made = base::create_exclusive(copy, bytes, base::NewFileMode::Private);
    if (made.ok()) return KeptCopy{copy, true};
    if (made.error() != exists_text) return made.take_error();
  }
  return make_error(exists_text);
}

// Settings files that failed to load and whose bytes are not yet safe in a copy, with the
// reason. A save to one of them first tries again to keep the copy.
class UnsafeTargets {
 public:
  static UnsafeTargets& instance() {
    static UnsafeTargets targets;
    return targets;
  }
  void add(const fs::path& path, std::string reason) {
    std::lock_guard<std::mutex> hold(mutex_);
    paths_[path.lexically_normal()] = std::move(reason);
  }
  // Succeeds when `path` may be replaced.
  Status make_safe(const fs::path& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = paths_.find(path.lexically_normal());
    if (it == paths_.end()) return {};
    RawFile now = read_raw(path);
    std::string problem;
    if (now.state == RawFile::State::Missing ||
        (now.state == RawFile::State::Read && base::trim_whitespace(now.bytes).empty())) {
      paths_.erase(it);
      return {};
    }
    if (now.state == RawFile::State::Failed) {
      problem = now.error;
    } else {
      Result<KeptCopy> kept = keep_copy(path.parent_path(), now.bytes);
      if (kept.ok()) {
        paths_.erase(it);
        return {};
      }
      problem = kept.error();
    }
    return make_error(fmt::format(
        "Settings were not saved: the settings file could not be read earlier ({}) and no copy "
        "of it could be kept: {}",
        it->second, problem));
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::string> paths_;
};

void report(const std::string& line) {
  if (line.empty()) return;
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The file could not be used: keep its bytes aside (when we have them) and say so once.
void handle_unreadable(const fs::path& path, const RawFile& raw, std::string reason,
                       LoadReport& out) {
  out.outcome = LoadOutcome::Unreadable;
  out.reason = safe_reason(reason);
  if (raw.state == RawFile::State::Failed) {
    UnsafeTargets::instance().add(path, out.reason);
    out.notice = fmt::format("Configuration could not be read ({}), and no copy could be kept: {}",
                             out.reason, raw.error);
    return;
  }
  Result<KeptCopy> kept = keep_copy(path.parent_path(), raw.bytes);
  if (!kept.ok()) {
    UnsafeTargets::instance().add(path, out.reason);
    out.notice = fmt::format("Configuration could not be read ({}), and no copy could be kept: {}",
                             out.reason, kept.error());
    return;
  }
  out.copy = kept->path;
  if (kept->made_now) {
    out.notice = fmt::format("Configuration could not be read ({}); a copy was kept at {}",
                             out.reason, kept->path.string());
  }
}

void open_credentials(AppConfig& config, const fs::path& path, LoadReport& out) {
  SecretStore& store = SecretStore::for_settings_file(path);
  records::for_each_credential(
      config, [&](const records::CredentialField& field, std::optional<std::string>& value) {
        // Plain values too: the store then knows the form each value has in the file.
        if (!value) return;
        OpenedValue opened = store.open(*value, field.key);
        if (opened.outcome == OpenOutcome::Kept) ++out.kept_credentials;
        *value = std::move(opened.value);
      });
  // A damaged key found now means the credentials it sealed are lost: the user is told once.
  for (std::string& notice : store.take_notices()) {
    if (!out.key_notice.empty()) out.key_notice += ' ';
    out.key_notice += notice;
  }
}

// Moves the application-wide sync keys of older files into the active vault's entry.
bool migrate_sync_keys(AppConfig& config) {
  if (!config.sync_provider && !config.webdav_url) return false;
  Result<size_t> index = find_active_vault_index(config);
  if (!index.ok()) return false;
  records::VaultConfig& entry = config.vaults[*index];
  std::optional<std::string> provider = std::exchange(config.sync_provider, std::nullopt);
  std::optional<std::string> url = std::exchange(config.webdav_url, std::nullopt);
  std::optional<std::string> username = std::exchange(config.webdav_username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.webdav_password, std::nullopt);
  bool on_open = std::exchange(config.sync_on_open, false);
  bool on_change = std::exchange(config.sync_on_change, false);
  uint32_t interval = std::exchange(config.sync_interval_minutes, 0u);
  std::optional<std::string> last_sync = std::exchange(config.last_sync_time, std::nullopt);
  if (!entry.sync_provider && !entry.webdav_url) {
    entry.sync_provider = std::move(provider);
    entry.webdav_url = std::move(url);
    entry.webdav_username = std::move(username);
    entry.webdav_password = std::move(password);
    entry.sync_on_open = on_open;
    entry.sync_on_change = on_change;
    entry.sync_interval_minutes = interval;
    entry.last_sync_time = std::move(last_sync);
  }
  return true;
}

bool migrate_font_size(AppConfig& config) {
  if (config.preferred_font_size || !config.font_size) return false;
  config.preferred_font_size = config.font_size;
  return true;
}

}  // namespace

LoadedConfig load_app_config(const ConfigLocation& location) {
  LoadedConfig loaded;
  LoadReport& out = loaded.report;
  Result<fs::path> path = location.resolve();
  if (!path.ok()) {
    out.outcome = LoadOutcome::NoConfigFolder;
    out.reason = path.error();
    return loaded;  // nothing read, so nothing to migrate
  }

  RawFile raw = read_raw(*path);
  if (raw.state == RawFile::State::Missing) {
    out.outcome = LoadOutcome::Missing;
  } else if (raw.state == RawFile::State::Failed) {
    handle_unreadable(*path, raw, raw.error, out);
  } else if (!base::is_valid_utf8(raw.bytes)) {
    handle_unreadable(*path, raw, std::string(kNotUtf8), out);
  } else if (Result<AppConfig> parsed = records::parse_app_config(raw.bytes); parsed.ok()) {
    out.outcome = LoadOutcome::Loaded;
    loaded.config = std::move(parsed).value();
    open_credentials(loaded.config, *path, out);
  } else if (base::trim_whitespace(raw.bytes).empty()) {
    out.outcome = LoadOutcome::Blank;
  } else {
    handle_unreadable(*path, raw, parsed.error(), out);
  }
  report(out.notice);
  report(out.key_notice);

  const bool synced = migrate_sync_keys(loaded.config);
  const bool font = migrate_font_size(loaded.config);
  if (synced || font) {
    out.migrated = true;
    // A failed save is not reported: the migrated record is used all the same and the
    // migration runs again at the next start.
    if (Result<fs::path> again = location.resolve(); again.ok()) {
      Status saved = save_app_config(loaded.config, *again);
      if (!saved.ok()) {
        base::logger("app_lib::config")->debug("Migrated settings not saved: {}", saved.error());
      }
    }
  }
  return loaded;
}

AppConfig load_app_config() {
  return load_app_config(ConfigLocation::user()).config;
}

void ready_credential_key(base::Guarded<AppConfig>& settings, const fs::path& settings_file,
                          NewCredential incoming) {
  bool needed = incoming == NewCredential::Yes;
  if (!needed) {
    // Held only for the look; a poisoned lock is reported by the caller's own lock.
    Result<base::Guarded<AppConfig>::Guard> guard = settings.lock();
    if (!guard.ok()) return;
    records::for_each_credential(
        **guard, [&](const records::CredentialField&, std::optional<std::string>& value) {
          needed = needed || value.has_value();
        });
  }
  if (needed) SecretStore::for_settings_file(settings_file).ready_key();
}

Status save_app_config(const AppConfig& config, const fs::path& path) {
  ORV_TRY(UnsafeTargets::instance().make_safe(path));
  SecretStore& store = SecretStore::for_settings_file(path);
  AppConfig sealed = config;
  std::optional<Error> failure;
  records::for_each_credential(
      sealed, [&](const records::CredentialField& field, std::optional<std::string>& value) {
        if (!value || failure) return;
        Result<std::string> protected_value = store.protect(*value, field.key);
        if (!protected_value.ok()) {
          failure = protected_value.take_error();
          return;
        }
        *value = std::move(protected_value).value();
      });
  if (failure) return std::move(*failure);
  return write_config_atomic(path, records::write_app_config_json(sealed));
}

Status write_config_atomic(const fs::path& path, std::string_view bytes) {
  return base::atomic_write(path, bytes, "config", base::NewFileMode::Private);
}

Result<size_t> find_active_vault_index(const AppConfig& config) {
  if (!config.active_vault) return make_error(std::string(kNoActiveVault));
  for (size_t i = 0; i < config.vaults.size(); ++i) {
    const records::VaultConfig& entry = config.vaults[i];
    if (config.active_bookmark_id) {
      if (entry.bookmark_id == config.active_bookmark_id) return i;
    } else if (!entry.bookmark_id && entry.path == *config.active_vault) {
      return i;
    }
  }
  return make_error(std::string(kActiveVaultNotFound));
}

Result<AppConfig> get_app_config(const base::Guarded<AppConfig>& settings) {
  ORV_ASSIGN(auto guard, settings.lock());
  return AppConfig(*guard);
}

}  // namespace orvelle::config
