// The Secret Service half of the key sources, kept apart so libsecret's headers stay here.
#include <libsecret/secret.h>

#include <cstring>

#include "config/secret_store.h"

namespace orvelle::config {
namespace {

// Both the lookup and the store use this attribute pair, so changing either text would hide a key
// that is already in the service.
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "settings-credentials";
constexpr const char* kLabel = "Orvelle settings key";

const SecretSchema* schema() {
  // The schema is static because libsecret gets a pointer to it. The entry with a null name ends
  // the attribute list, and SECRET_SCHEMA_NONE makes lookups match the schema name too.
  static const SecretSchema value = {"org.orvelle.SettingsKey",
                                     SECRET_SCHEMA_NONE,
                                     {{kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Takes ownership of `error`: the message is copied before the free, and the caller must not use
// the pointer again. A null error gives "unknown", which covers a store that returns false without
// a reason.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The key is held in the service as 64 lowercase hex digits.
std::string to_hex(const SealKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The high half of the byte goes first, so 0xa7 becomes "a7"; from_hex relies on that order.
  for (uint8_t byte : key) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Accepts just what to_hex writes: 64 characters, lowercase. "a7" gives 10 * 16 + 7 = 167, and an
// uppercase digit makes the whole text invalid.
std::optional<SealKey> from_hex(const char* text) {
  if (text == nullptr || std::strlen(text) != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  SealKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = digit(text[2 * i]);
    int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

class SecretServiceSource final : public KeySource {
 public:
  // This tag is stored inside sealed values and picks the source when they are opened, so it must
  // stay the same between builds.
  std::string_view tag() const override { return "ss"; }

  Result<std::optional<SealKey>> find() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, kPurposeAttribute,
                                                kPurpose, nullptr);
    if (error != nullptr) return make_error(take_error(error));
    // No secret and no error means that the service answered and holds no key, which lets the
    // caller create one.
    if (secret == nullptr) return std::optional<SealKey>{};
    std::optional<SealKey> key = from_hex(secret);
    secret_password_free(secret);
    // Damaged text is an error and not an empty result: SecretStore::key_of() creates a key only
    // after an empty result, so the stored item is not overwritten.
    if (!key) return make_error("the stored key is damaged");
    return key;
  }

  Result<SealKey> store(const SealKey& key) override {
    std::string hex = to_hex(key);
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, hex.c_str(),
                                   nullptr, &error, kPurposeAttribute, kPurpose, nullptr);
    std::fill(hex.begin(), hex.end(), '\0');
    if (error != nullptr || !stored) return make_error(take_error(error));
    // Another process may have stored its key at the same moment: use whatever is stored now.
    ORV_ASSIGN(std::optional<SealKey> now, find());
    if (!now) return make_error("the stored key vanished");
    // This may differ from `key`, so the caller must seal with the returned key and not with the
    // one it passed in.
    return *now;
  }
};

}  // namespace

std::unique_ptr<KeySource> make_secret_service_source() {
  return std::make_unique<SecretServiceSource>();
}

}  // namespace orvelle::config
