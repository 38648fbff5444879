/*
 * Seals credentials for the settings file with AES-256-GCM and opens them again, using keys from
 * an ordered list of sources. for_settings_file() hands out one SecretStore per settings folder.
 * seal() uses the first source that yields a key, while open() goes to the source whose tag the
 * value carries; both get the key through key_of(), which caches a key or a failure. open() also
 * records values it could not unlock and the file form of those it could, and protect() uses these
 * records to write a value back even when no key can be had.
 */
#include "config/secret_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/base64.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/random.h"
#include "config/config_paths.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;

// These sizes fix the layout of the stored bytes, nonce then ciphertext then tag, so changing one
// makes values already sealed unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kAadPrefix = "orvelle-settings:";

// --- AES-256-GCM ---

struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// The slot name is authenticated but not stored, so opening needs the very name used for sealing.
// Renaming a credential's slot makes its sealed value fail to open.
std::string aad_of(std::string_view slot) {
  std::string aad(kAadPrefix);
  aad += slot;
  return aad;
}

std::optional<std::vector<uint8_t>> gcm_seal(const SealKey& key, std::string_view plain,
                                             std::string_view slot) {
  // GCM ciphertext is as long as its plain text, so five bytes give 12 + 5 + 16 = 33, and an empty
  // value still gives 28.
  std::vector<uint8_t> out(kNonceSize + plain.size() + kTagSize);
  // Each call draws a new nonce, because GCM breaks down when a nonce repeats under one key.
  // Sealing the same text twice therefore gives different results.
  base::random_bytes(std::span<uint8_t>(out.data(), kNonceSize));
  CipherContext c;
  std::string aad = aad_of(slot);
  int len = 0;
  // The order matters to OpenSSL: key and nonce, then the associated data (a null output marks
  // it), then the text, and the tag only after the final step.
  if (c.ctx == nullptr ||
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &len,
                        reinterpret_cast<const uint8_t*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + kNonceSize + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> gcm_open(const SealKey& key, const std::vector<uint8_t>& sealed,
                                    std::string_view slot) {
  // Anything under 28 bytes cannot hold a nonce and a tag, and the subtraction below would wrap
  // around.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const size_t text_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  // Copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer and `sealed` is const.
  std::vector<uint8_t> tag(sealed.end() - kTagSize, sealed.end());
  CipherContext c;
  std::string aad = aad_of(slot);
  int len = 0;
  // The tag is set before the final call, which is the step that checks it. A wrong key, another
  // slot name or a changed byte all fail there.
  bool ok = c.ctx != nullptr &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, reinterpret_cast<uint8_t*>(plain.data()), &len,
                              sealed.data() + kNonceSize, static_cast<int>(text_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<uint8_t*>(plain.data()) + len, &len) == 1;
  if (!ok) {
    // By now the buffer may hold decrypted text that failed authentication, so it is wiped and not
    // returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// Splits "orvelle-sealed:v1:<tag>:<base64>" into its tag and payload.
std::optional<std::pair<std::string_view, std::string_view>> split_sealed(std::string_view value) {
  // "orvelle-sealed:v1:kf:AAAA" gives "kf" and "AAAA". The views point into the caller's text, and
  // neither the tag nor the base64 is checked here.
  if (value.substr(0, kSealedPrefix.size()) != kSealedPrefix) return std::nullopt;
  std::string_view rest = value.substr(kSealedPrefix.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(rest.substr(0, colon), rest.substr(colon + 1));
}

// --- key file ---

class KeyFileSource final : public KeySource {
 public:
  KeyFileSource(fs::path file, std::optional<fs::path> old_file)
      : file_(std::move(file)), old_file_(std::move(old_file)) {}
  std::string_view tag() const override { return "kf"; }

  Result<std::optional<SealKey>> find() override {
    // This runs before the open, so a key at the old place is found by this same call.
    ORV_TRY(move_old_file());
    // O_NOFOLLOW makes a symbolic link at this path an error. The checks below use the descriptor,
    // so they apply to the very file that is read.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<SealKey>{};
      return make_error(base::system_error_text(errno));
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return make_error(base::system_error_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
      return make_error("the key file is not a file of this user");
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
      return make_error(base::system_error_text(errno));
    }
    SealKey key{};
    ssize_t got = ::read(fd, key.data(), key.size());
    char extra = 0;
    // One more byte is asked for to catch a file that is too long: 31 bytes fail the first test
    // and 33 the second.
    if (got != static_cast<ssize_t>(key.size()) || ::read(fd, &extra, 1) != 0) {
      OPENSSL_cleanse(key.data(), key.size());
      // A failed read says nothing about the contents, so the file stays in place and only the
      // error is reported.
      if (got < 0) return make_error(base::system_error_text(errno));
      return set_aside();
    }
    return std::optional<SealKey>(key);
  }

  Result<SealKey> store(const SealKey& key) override {
    ORV_TRY(create_private_folder(file_.parent_path()));
    // Written under a temporary name and moved in without replacing, so no reader ever sees a
    // half-written key and a key stored by another process first wins.
    fs::path temp = file_.parent_path() / (".orvelle-key-" + base::random_alphanumeric(6));
    std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    ORV_TRY(base::create_exclusive(temp, bytes, base::NewFileMode::Private));
    // The temporary file is in the same folder, so this rename stays within one file system.
    Status moved = base::rename_no_replace(temp, file_);
    if (!moved.ok()) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      // A failed rename usually means that another process stored its key first, and that key is
      // returned. If there is none, the rename failed for another reason and its error is passed
      // on.
      ORV_ASSIGN(std::optional<SealKey> existing, find());
      if (!existing) return moved.take_error();
      return *existing;
    }
    return key;
  }

  std::optional<std::string> take_notice() override { return std::exchange(notice_, std::nullopt); }

 private:
  // An earlier build kept the key beside the settings; it moves once, to the new place, unless
  // a key is there already.
  Status move_old_file() {
    if (!old_file_ || *old_file_ == file_) return {};
    struct stat info {};
    if (::lstat(old_file_->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // Whatever already stands at the new path wins, even if it is not a regular file, and the old
    // file is then left alone.
    if (::lstat(file_.c_str(), &info) == 0) return {};
    ORV_TRY(create_private_folder(file_.parent_path()));
    Status moved = base::rename_no_replace(*old_file_, file_);
    // EEXIST means that a key appeared at the new path after the check above, which is as good as
    // a move.
    if (moved.ok() || base::system_error_text(EEXIST) == moved.error()) return {};
    // Another file system: copied owner-only, then the old one goes.
    ORV_ASSIGN(std::string bytes, base::read_file(*old_file_));
    Status copied = base::create_exclusive(file_, bytes, base::NewFileMode::Private);
    // Wiped before the result is looked at, so a failed copy leaves no key bytes in this buffer
    // either. The old file is removed only after the copy succeeded.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    ORV_TRY(copied);
    std::error_code ignored;
    fs::remove(*old_file_, ignored);
    return {};
  }

  // The damaged file is kept (it may still be of use to someone recovering it by hand), and the
  // source then holds no key.
  Result<std::optional<SealKey>> set_aside() {
    fs::path aside;
    for (int attempt = 0;; ++attempt) {
      aside = file_.parent_path() /
              (file_.filename().native() + ".damaged-" + base::random_alphanumeric(8));
      Status moved = base::rename_no_replace(file_, aside);
      if (moved.ok()) break;
      // Only a name that is already taken is worth another random suffix. The ninth such clash, or
      // any other error at once, ends in an error, and no new key is then made over the damaged
      // file.
      if (moved.error() != base::system_error_text(EEXIST) || attempt >= 8) {
        return make_error("the key file is damaged and cannot be set aside: " + moved.error());
      }
    }
    notice_ =
        "The key that protected your saved passwords and API keys was damaged; it was set "
        "aside at " +
        aside.string() +
        " and a new one is used. Enter your API keys and sync passwords again in Settings.";
    return std::optional<SealKey>{};
  }

  fs::path file_;
  std::optional<fs::path> old_file_;
  std::optional<std::string> notice_;
};

}  // namespace

std::unique_ptr<KeySource> make_key_file_source(fs::path file, std::optional<fs::path> old_file) {
  return std::make_unique<KeyFileSource>(std::move(file), std::move(old_file));
}

bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address is enough and no connection is tried. Without one, the socket named "bus"
  // in the runtime folder decides.
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat info {};
  return ::stat((fs::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

SecretStore::SecretStore(std::vector<std::unique_ptr<KeySource>> sources) {
  // The list is filled only here. key_of() hands out pointers into its elements, so it must not
  // grow or shrink later.
  for (auto& source : sources) slots_.push_back(Slot{std::move(source), std::nullopt, false});
}

namespace {

// `mutex` guards the map alone; each SecretStore has its own locks for its contents.
struct StoreRegistry {
  std::mutex mutex;
  std::map<fs::path, std::unique_ptr<SecretStore>> stores;
};

StoreRegistry& store_registry() {
  static StoreRegistry registry;
  return registry;
}

}  // namespace

void SecretStore::replace_for_settings_file(const fs::path& settings_file,
                                            std::unique_ptr<SecretStore> store) {
  StoreRegistry& registry = store_registry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // This destroys the store that was there, and with it whatever references for_settings_file()
  // returned earlier.
  registry.stores[settings_file.parent_path()] = std::move(store);
}

SecretStore& SecretStore::for_settings_file(const fs::path& settings_file) {
  StoreRegistry& registry = store_registry();
  fs::path folder = settings_file.parent_path();
  std::lock_guard<std::mutex> hold(registry.mutex);
  auto& store = registry.stores[folder];
  if (!store) {
    std::vector<std::unique_ptr<KeySource>> sources;
    if (session_bus_reachable()) sources.push_back(make_secret_service_source());
    if (std::optional<fs::path> key_file = credential_key_file()) {
      // The settings folder is passed as the old place of the key file, so a key still lying there
      // is moved to the state folder.
      sources.push_back(make_key_file_source(*key_file, folder / std::string(kKeyFileName)));
    }
    // The list may be empty when there is neither a bus nor a home folder. seal() then answers
    // kCredentialNotStored and open() keeps sealed values as they are.
    store = std::make_unique<SecretStore>(std::move(sources));
  }
  return *store;
}

bool SecretStore::is_sealed(std::string_view value) {
  return split_sealed(value).has_value();
}

// Returns the slot's key, or null when there is none to use. asking_mutex_ is held while the
// source answers, but mutex_ is not, so threads that need only cached state do not wait for a
// keyring prompt.
const SealKey* SecretStore::key_of(Slot& slot, CreateKey create) {
  // The result has three states: a pointer to the key, a null pointer for a source that has
  // failed, and nullopt when the source must still be asked.
  auto cached = [&]() -> std::optional<const SealKey*> {
    std::lock_guard<std::mutex> hold(mutex_);
    if (slot.key) return &*slot.key;
    if (slot.unavailable) return nullptr;
    return std::nullopt;
  };
  if (std::optional<const SealKey*> known = cached()) return *known;
  std::lock_guard<std::mutex> asking(asking_mutex_);
  if (std::optional<const SealKey*> known = cached()) return *known;  // another caller got it

  // A key once cached never changes, so the pointer handed out stays valid and unlocked reads
  // of it are safe.
  auto settle = [&](std::optional<SealKey> key) -> const SealKey* {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!key) {
      slot.unavailable = true;
      return nullptr;
    }
    slot.key = *key;
    return &*slot.key;
  };
  auto log = base::logger("app_lib::config");
  Result<std::optional<SealKey>> found = slot.source->find();
  // Collected before the result is checked, because a damaged key file leads to a notice together
  // with an empty, successful result.
  if (std::optional<std::string> notice = slot.source->take_notice()) {
    log->warn("{}", *notice);
    std::lock_guard<std::mutex> hold(mutex_);
    notices_.push_back(std::move(*notice));
  }
  if (!found.ok()) {
    log->warn("Credential key store \"{}\" is unavailable: {}", slot.source->tag(), found.error());
    return settle(std::nullopt);
  }
  if (*found) return settle(**found);
  // Nothing is cached here, so a later call with CreateKey::Yes can still create the key.
  if (create == CreateKey::No) return nullptr;
  SealKey fresh{};
  base::random_bytes(fresh);
  Result<SealKey> stored = slot.source->store(fresh);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!stored.ok()) {
    log->warn("Could not store a credential key in \"{}\": {}", slot.source->tag(), stored.error());
    return settle(std::nullopt);
  }
  // The key that store() returned is cached, not `fresh`: another process may have won, and values
  // sealed with the losing key could not be opened in the next run.
  return settle(*stored);
}

void SecretStore::ready_key() {
  // Goes through the slots in the same order as seal(), so the key made ready is the one that
  // seal() will pick.
  for (Slot& slot : slots_) {
    if (key_of(slot, CreateKey::Yes) != nullptr) return;
  }
}

Result<std::string> SecretStore::seal(std::string_view plain, std::string_view slot_name) {
  for (Slot& slot : slots_) {
    const SealKey* key = key_of(slot, CreateKey::Yes);
    if (key == nullptr) continue;
    std::optional<std::vector<uint8_t>> sealed = gcm_seal(*key, plain, slot_name);
    // A cipher failure stops the call; only a missing key moves on to the next source.
    if (!sealed) return make_error("Could not protect credentials: encryption failed");
    std::string out(kSealedPrefix);
    out += slot.source->tag();
    out += ':';
    out += base::base64_encode(*sealed);
    return out;
  }
  return make_error(std::string(kCredentialNotStored));
}

OpenedValue SecretStore::open(std::string_view stored, std::string_view slot_name) {
  auto parts = split_sealed(stored);
  if (!parts) {
    // The plain text is recorded as its own file form, so protect() can write it back as it was if
    // no key can be had.
    remember_file_form(slot_name, stored, stored);
    return {std::string(stored), OpenOutcome::Plain};
  }
  auto [tag, payload] = *parts;
  std::optional<std::vector<uint8_t>> sealed = base::base64_decode(payload);
  for (Slot& slot : slots_) {
    if (!sealed || slot.source->tag() != tag) continue;
    // CreateKey::No, because a new key could not open a value that was sealed earlier.
    const SealKey* key = key_of(slot, CreateKey::No);
    if (key == nullptr) break;
    if (std::optional<std::string> plain = gcm_open(*key, *sealed, slot_name)) {
      remember_file_form(slot_name, *plain, stored);
      return {std::move(*plain), OpenOutcome::Opened};
    }
    break;
  }
  base::logger("app_lib::config")
      ->warn("The stored credential {} could not be unlocked; it is kept unchanged", slot_name);
  std::lock_guard<std::mutex> hold(mutex_);
  // Remembered by its full sealed text, which is also what the caller now holds in memory, so
  // protect() can recognise it.
  kept_.emplace(stored);
  return {std::string(stored), OpenOutcome::Kept};
}

Result<std::string> SecretStore::protect(std::string_view in_memory, std::string_view slot_name) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Sealing such a value again would wrap the sealed text in a second layer, and the original
    // would not come back when it is opened.
    if (kept_.find(in_memory) != kept_.end()) return std::string(in_memory);
  }
  Result<std::string> sealed = seal(in_memory, slot_name);
  if (sealed.ok()) {
    remember_file_form(slot_name, in_memory, *sealed);
    return sealed;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // Matches only when this slot held this same value before, as read or as last sealed. A changed
  // password finds no entry and gets the error from seal().
  auto it = file_forms_.find({std::string(slot_name), std::string(in_memory)});
  if (it != file_forms_.end()) return it->second;
  return sealed;
}

void SecretStore::remember_file_form(std::string_view slot, std::string_view plain,
                                     std::string_view stored) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The slot is part of the key because a sealed form opens only under its own slot name, even
  // when two credentials have the same text. A newer form replaces the older one.
  file_forms_[{std::string(slot), std::string(plain)}] = std::string(stored);
}

std::vector<std::string> SecretStore::take_notices() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The list is emptied as it is returned, so each notice reaches one caller only.
  return std::exchange(notices_, {});
}

}  // namespace orvelle::config
