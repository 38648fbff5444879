#pragma once
// Credentials in the settings file are never written in the clear: each is sealed with
// AES-256-GCM under one random 32-byte key per user, kept in the Secret Service or, where no
// Secret Service answers, in an owner-only key file in the state folder (never beside the
// settings, so a copy of the settings folder does not carry its own key). In memory and towards
// the interface they stay plain text.
//
// Sealed form: "orvelle-sealed:v1:<source>:" + base64(nonce[12] | ciphertext | tag[16]), where
// <source> says which key sealed it ("ss" Secret Service, "kf" key file) and the credential's
// key name is bound in as associated data, so a value cannot be moved to another key.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::config {

using SealKey = std::array<uint8_t, 32>;

inline constexpr std::string_view kSealedPrefix = "orvelle-sealed:v1:";
inline constexpr std::string_view kKeyFileName = "settings.key";

// One place the sealing key can live.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The short name written into every value sealed with this source's key.
  virtual std::string_view tag() const = 0;
  // The stored key; nullopt when the source answers but holds none; an error when it cannot
  // answer (no service, locked and dismissed, unreadable file).
  [[nodiscard]] virtual Result<std::optional<SealKey>> find() = 0;
  // Stores `key` unless another process stored one first; returns the key now stored.
  [[nodiscard]] virtual Result<SealKey> store(const SealKey& key) = 0;
  // What the user must be told about the last find(), once (a damaged key set aside).
  virtual std::optional<std::string> take_notice() { return std::nullopt; }
};

// The user's Secret Service (gnome-keyring, KWallet) through libsecret.
std::unique_ptr<KeySource> make_secret_service_source();

// A raw 32-byte file created 0600 in a 0700 folder; a wider file of ours is tightened before
// use. A key file left at `old_file` by an earlier build is moved to `file` the first time it is
// looked for, so the values it sealed still open. A file of the wrong size is damaged: it is
// set aside as "settings.key.damaged-…" beside it (never deleted) and the source then holds no
// key, so a new one is made.
std::unique_ptr<KeySource> make_key_file_source(
    std::filesystem::path file, std::optional<std::filesystem::path> old_file = std::nullopt);

// What a save answers when a credential it brings cannot be sealed.
inline constexpr std::string_view kCredentialNotStored =
    "The password or API key could not be stored safely, because neither the keyring nor the "
    "key file can be used. Nothing was saved.";

// True when a session bus can be reached at all. Without one, libsecret would only fail after
// a timeout or try to start a bus of its own, so the Secret Service is not asked.
bool session_bus_reachable();

// How a stored credential came out of the file.
enum class OpenOutcome {
  Plain,   // held in the clear; it is sealed at the next save
  Opened,  // was sealed and is now plain text
  Kept,    // sealed with a key we cannot reach; kept as it stands and written back unchanged
};

struct OpenedValue {
  std::string value;
  OpenOutcome outcome;
};

class SecretStore {
 public:
  // `sources` in order of preference for sealing; each opens the values that carry its tag.
  explicit SecretStore(std::vector<std::unique_ptr<KeySource>> sources);
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The process-wide store for the settings file at `settings_file`: the Secret Service when a
  // session bus is reachable, then the key file of credential_key_file(). One per folder; keys
  // are looked up once and cached.
  static SecretStore& for_settings_file(const std::filesystem::path& settings_file);
  // Puts `store` in place of the one for the settings in that folder (tests give it fake key
  // sources). Only while nothing else uses that folder's store.
  static void replace_for_settings_file(const std::filesystem::path& settings_file,
                                        std::unique_ptr<SecretStore> store);

  // True for text in the sealed form (whether or not it can be opened).
  static bool is_sealed(std::string_view value);

  // Fetches or creates the sealing key now, so a later seal() uses the cached key and asks no
  // key source. A key source may keep the caller waiting (a keyring unlock prompt): call it
  // while holding no lock that other threads wait for.
  void ready_key();

  // Seals `plain` for the credential named `slot`, creating the key on first use.
  [[nodiscard]] Result<std::string> seal(std::string_view plain, std::string_view slot);

  // Turns a value read from the file into its in-memory form.
  OpenedValue open(std::string_view stored, std::string_view slot);

  // The form a credential held in memory takes in the file: a value that open() kept is
  // written back exactly as it was read; anything else is sealed. When no key can be had, a
  // value the file already holds is written back in the form it has there, so saves that bring
  // no new credential never depend on the key store; only a new value fails
  // (kCredentialNotStored).
  [[nodiscard]] Result<std::string> protect(std::string_view in_memory, std::string_view slot);

  // What the user must be told about the key sources since the last call (a damaged key file
  // set aside, so the credentials it sealed must be entered again).
  std::vector<std::string> take_notices();

 private:
  struct Slot {
    std::unique_ptr<KeySource> source;
    std::optional<SealKey> key;
    bool unavailable = false;  // the source failed once; not asked again in this run
  };
  enum class CreateKey { No, Yes };

  const SealKey* key_of(Slot& slot, CreateKey create);
  void remember_file_form(std::string_view slot, std::string_view plain, std::string_view stored);

  // Guards the cached keys and kept_; never held while a key source answers.
  std::mutex mutex_;
  // One key source call at a time.
  std::mutex asking_mutex_;
  std::vector<Slot> slots_;
  std::set<std::string, std::less<>> kept_;
  // (slot, plain value) -> the form that value has in the file: as read, or as last sealed.
  std::map<std::pair<std::string, std::string>, std::string> file_forms_;
  std::vector<std::string> notices_;
};

}  // namespace orvelle::config
