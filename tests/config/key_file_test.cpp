// The key file that seals credentials where no keyring answers: where it lives, what happens
// when it is damaged, and that only a save bringing a credential can fail for want of a key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config_file.h"
#include "config/secret_store.h"
#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;
using testing::mode_of;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

// This credential is unsealed, so it can be read without a key; a key is first needed when a save
// writes it back sealed.
constexpr std::string_view kPlainKeyConfig = R"({"ai_api_key":"sk-plain"})";

// A user without a keyring: no session bus, so credentials are sealed with the key file.
class KeyFileTest : public testing::SettingsOpsTest {
 protected:
  void SetUp() override {
    SettingsOpsTest::SetUp();
    // Both variables are recorded before they change, so TearDown can put them back for later
    // tests in the same process.
    remember("DBUS_SESSION_BUS_ADDRESS");
    // Clearing the address alone would not do: D-Bus clients fall back to a socket named bus in
    // the runtime folder, so that is pointed at the test root as well.
    remember("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    ASSERT_TRUE(location().resolve().ok());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      // An entry without a value was unset before the test and is unset again, since an empty
      // variable is not the same as a missing one.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    SettingsOpsTest::TearDown();
  }
  // The text is copied at once, because a later setenv or unsetenv may invalidate the pointer
  // getenv returned.
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  fs::path key_folder() const { return root_ / "state" / "orvelle"; }
  fs::path key_file() const { return key_folder() / "settings.key"; }
  fs::path old_key_file() const { return settings_dir() / "settings.key"; }
  // Returns names, not full paths. A search with rfind from position 0 can match only at the
  // start, so it is a prefix test and settings.key itself is not counted.
  std::vector<std::string> set_aside() const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(key_folder())) {
      if (name.rfind("settings.key.damaged-", 0) == 0) found.push_back(name);
    }
    return found;
  }
  // Sync settings are stored on the active vault, so active_vault has to equal the path of a
  // listed vault before set_sync_settings can succeed.
  void with_vault() {
    set([](AppConfig& c) {
      c.vaults = {records::VaultConfig{.path = "/tmp/v", .name = "V"}};
      c.active_vault = "/tmp/v";
    });
  }
  // Replaces the whole config in memory, so it has to run before with_vault, whose vault would
  // otherwise be lost.
  void load() {
    set([&](AppConfig& c) { c = load_app_config(location()).config; });
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(KeyFileTest, KeyLivesOutsideTheSettingsFolderOwnerOnly) {
  ASSERT_TRUE(set_ai_settings(settings_, location(),
                              AiSettings{.provider = "anthropic", .api_key = "sk-new"})
                  .ok());
  EXPECT_FALSE(fs::exists(old_key_file())) << "key and ciphertext never share a folder";
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  // A whole key is 32 bytes, which is why the five-byte files in the tests below count as damaged.
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(read_bytes(settings_file()).find("sk-new"), std::string::npos);
}

TEST_F(KeyFileTest, AKeyFileInTheOldPlaceMovesAndItsSecretsStillOpen) {
  // Sealed by an earlier build, whose key file sat beside the settings.
  std::string sealed;
  {
    // Sealing creates the key at the old path. The store is built by hand because the one the
    // settings use would put its key in the new folder.
    std::vector<std::unique_ptr<KeySource>> sources;
    sources.push_back(make_key_file_source(old_key_file()));
    sealed = SecretStore(std::move(sources)).seal("sk-old", "ai_api_key").value();
  }
  // Read before load moves the file; the comparison below then shows that the same key was carried
  // over and not a new one made.
  const std::string old_key = read_bytes(old_key_file());
  // The sealed text needs no escaping in JSON, as neither its prefix nor base64 contains quotes or
  // backslashes.
  write_bytes(settings_file(), R"({"ai_api_key":")" + sealed + R"("})");
  load();
  EXPECT_EQ(memory().ai_api_key, "sk-old");
  EXPECT_FALSE(fs::exists(old_key_file()));
  EXPECT_EQ(read_bytes(key_file()), old_key);
  EXPECT_EQ(mode_of(key_file()), 0600u);
}

TEST_F(KeyFileTest, DamagedKeyAtStartIsSetAsideAndANewOneMade) {
  // The damaged file starts in the old place, so the move and the replacement are both covered:
  // afterwards the new folder holds a 32-byte key and one set-aside file.
  write_bytes(old_key_file(), "12345");
  write_bytes(settings_file(), std::string(kPlainKeyConfig));
  load();
  EXPECT_EQ(memory().ai_api_key, "sk-plain");
  // Any save, as opening a vault makes one.
  ASSERT_TRUE(set_theme(settings_, location(), "dark").ok());
  const std::string file = read_bytes(settings_file());
  EXPECT_EQ(file.find("sk-plain"), std::string::npos) << "sealed with the new key";
  EXPECT_NE(file.find("orvelle-sealed:v1:kf:"), std::string::npos);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(set_aside().size(), 1u) << "the damaged key is kept, not overwritten";
  EXPECT_FALSE(fs::exists(old_key_file()));
}

TEST_F(KeyFileTest, DamagedKeyDuringARunFailsNothing) {
  load();
  with_vault();
  // The first load found no key file, so the damage appears only after the start. Nothing has been
  // sealed yet, so the folder is made by hand.
  fs::create_directories(key_folder());
  write_bytes(key_file(), "12345");
  // With owner-only access, the content is the only thing wrong with the file.
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  Status synced = set_sync_settings(
      settings_, location(),
      SyncSettings{
          .provider = "webdav", .url = "https://d.example", .username = "me", .password = "pw"});
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(set_aside().size(), 1u);
  EXPECT_TRUE(set_theme(settings_, location(), "dark").ok());
  EXPECT_EQ(memory().vaults[0].webdav_password, "pw");
  // The quotes are part of the search because the bare letters pw could turn up by chance in the
  // base64 of a sealed value.
  EXPECT_EQ(read_bytes(settings_file()).find("\"pw\""), std::string::npos);
}

// No key can be had at all: the folder for the key file cannot be made.
TEST_F(KeyFileTest, WithoutAnyKeyOnlyTheSaveBringingACredentialFails) {
  write_bytes(settings_file(), std::string(kPlainKeyConfig));
  // A regular file in the place of a parent folder makes creating the key folder fail even for
  // root, which removing permissions would not.
  write_bytes(root_ / "state", "not a folder");
  load();
  with_vault();
  // Saves that bring no new credential keep working.
  ASSERT_TRUE(set_theme(settings_, location(), "dark").ok());
  EXPECT_EQ(on_disk().theme, "dark");
  // The credential that could not be sealed stays usable in memory and does not block a save that
  // only changes the theme.
  EXPECT_EQ(memory().ai_api_key, "sk-plain");

  Status synced = set_sync_settings(
      settings_, location(),
      SyncSettings{
          .provider = "webdav", .url = "https://d.example", .username = "me", .password = "pw"});
  ASSERT_FALSE(synced.ok());
  EXPECT_NE(synced.error().find("could not be stored safely"), std::string::npos) << synced.error();
  EXPECT_FALSE(memory().vaults[0].webdav_password.has_value()) << "the change was rolled back";
  // The provider needs no key, yet it is undone with the password: a failed save leaves none of
  // its change behind.
  EXPECT_FALSE(memory().vaults[0].sync_provider.has_value());
  EXPECT_EQ(read_bytes(settings_file()).find("\"pw\""), std::string::npos);

  Status keyed = set_ai_settings(settings_, location(),
                                 AiSettings{.provider = "openai", .api_key = "sk-openai"});
  ASSERT_FALSE(keyed.ok());
  EXPECT_FALSE(memory().openai_api_key.has_value());

  ASSERT_TRUE(set_theme(settings_, location(), "light").ok()) << "later saves still work";
  EXPECT_EQ(on_disk().theme, "light");
}

}  // namespace
}  // namespace orvelle::config
