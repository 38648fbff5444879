/*
 * Checks that credentials survive a round trip through sealing, and that text which cannot be
 * opened is never lost. A store takes an ordered list of key sources, and each sealed value
 * carries the tag of the source whose key made it: kf for the key file, ss for the keyring.
 * Opening reports one of three outcomes: opened, plain, or kept as it was. The key file tests run
 * in a temporary folder, where a second store on the same path stands for a restart. The keyring
 * tests need a live session bus and skip themselves without one.
 */
#include "config/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/config_paths.h"
#include "config/temp_config_home.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::names_in;
using testing::read_bytes;
using testing::TempConfigHome;
using testing::write_bytes;

// Each call builds a store that has not yet read a key, so calling it again with the same path
// tests what is on disk, while another path gives an unrelated key.
std::unique_ptr<SecretStore> key_file_store(const fs::path& key_file) {
  std::vector<std::unique_ptr<KeySource>> sources;
  sources.push_back(make_key_file_source(key_file));
  return std::make_unique<SecretStore>(std::move(sources));
}

class KeyFileStoreTest : public TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    // Only the path is set; the file does not exist until a store first seals something.
    key_file_ = root_ / "settings.key";
  }
  fs::path key_file_;
};

TEST_F(KeyFileStoreTest, SealedValueOpensToThePlainTextAndHidesIt) {
  auto store = key_file_store(key_file_);
  // The second argument names the setting the value belongs to, and the same name has to be given
  // to open it again.
  Result<std::string> sealed = store->seal("sk-secret-123", "openai_api_key");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed->rfind("orvelle-sealed:v1:kf:", 0), 0u) << *sealed;
  EXPECT_EQ(sealed->find("sk-secret"), std::string::npos);
  EXPECT_TRUE(SecretStore::is_sealed(*sealed));

  OpenedValue opened = store->open(*sealed, "openai_api_key");
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened);
  EXPECT_EQ(opened.value, "sk-secret-123");
}

TEST_F(KeyFileStoreTest, KeyFileIsOwnerOnlyAndSurvivesForTheNextRun) {
  // This store is gone at the end of the statement, so the key can reach the next one only through
  // the file.
  std::string sealed = key_file_store(key_file_)->seal("pw", "webdav_password").value();
  EXPECT_EQ(mode_of(key_file_), 0600u);
  EXPECT_EQ(read_bytes(key_file_).size(), 32u);

  // A fresh store, as after a restart, finds the same key.
  OpenedValue opened = key_file_store(key_file_)->open(sealed, "webdav_password");
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened);
  EXPECT_EQ(opened.value, "pw");
}

TEST_F(KeyFileStoreTest, TwoSealsOfOneValueDiffer) {
  auto store = key_file_store(key_file_);
  // Key, name and text are the same in both calls, so equal credentials cannot be recognised by
  // their sealed form. It also means that comparing sealed texts does not show whether a value has
  // changed.
  EXPECT_NE(store->seal("same", "ai_api_key").value(), store->seal("same", "ai_api_key").value());
}

TEST_F(KeyFileStoreTest, EmptyAndLongValuesRoundTrip) {
  auto store = key_file_store(key_file_);
  // An empty value is still sealed and opens to an empty string; the last value holds multi-byte
  // UTF-8, which has to come back byte for byte.
  for (const std::string& plain : {std::string(), std::string(10000, 'k'), std::string("ключ ✓")}) {
    std::string sealed = store->seal(plain, "ai_api_key").value();
    EXPECT_EQ(store->open(sealed, "ai_api_key").value, plain);
  }
}

TEST_F(KeyFileStoreTest, PlainTextIsTakenAsItIs) {
  OpenedValue opened = key_file_store(key_file_)->open("sk-plain", "openai_api_key");
  EXPECT_EQ(opened.outcome, OpenOutcome::Plain);
  EXPECT_EQ(opened.value, "sk-plain");
  EXPECT_FALSE(fs::exists(key_file_)) << "reading must not create a key";
}

// Values that cannot be opened are kept exactly and written back unchanged, never erased.
struct UnopenableCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Builds the stored text. It gets the store that will later try to open it, and the folder where
  // a second key file can be placed; being a plain function pointer, it takes only lambdas without
  // captures.
  std::string (*make)(SecretStore& own, const fs::path& root);
};

class UnopenableValueTest : public KeyFileStoreTest,
                            public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableValueTest, IsKeptAndWrittenBackUnchanged) {
  auto store = key_file_store(key_file_);
  std::string stored = GetParam().make(*store, root_);
  OpenedValue opened = store->open(stored, "openai_api_key");
  EXPECT_EQ(opened.outcome, OpenOutcome::Kept);
  EXPECT_EQ(opened.value, stored);
  // Saving goes through protect, which has to recognise the kept text. Sealing it once more would
  // wrap it in a second layer, and a later open would give back the old seal instead of the
  // credential.
  Result<std::string> written = store->protect(opened.value, "openai_api_key");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenableValueTest,
    ::testing::Values(UnopenableCase{"SealedWithAnotherKey",
                                     [](SecretStore&, const fs::path& root) {
                                       // The tag is kf here too, so the text looks right for this
                                       // store and fails only because other.key holds a different
                                       // key.
                                       return key_file_store(root / "other.key")
                                           ->seal("elsewhere", "openai_api_key")
                                           .value();
                                     }},
                      UnopenableCase{"TamperedCiphertext",
                                     [](SecretStore& own, const fs::path&) {
                                       std::string sealed = own.seal("x", "openai_api_key").value();
                                       // The third character from the end lies before any base64
                                       // padding. Choosing between two letters guarantees a
                                       // change: an A becomes B, and anything else becomes A.
                                       sealed[sealed.size() - 3] =
                                           sealed[sealed.size() - 3] == 'A' ? 'B' : 'A';
                                       return sealed;
                                     }},
                      UnopenableCase{"SealedForAnotherKeyName",
                                     [](SecretStore& own, const fs::path&) {
                                       // Key and text are intact, but the value is opened as
                                       // openai_api_key, so a sealed value copied to another
                                       // setting does not open there.
                                       return own.seal("x", "ai_api_key").value();
                                     }},
                      UnopenableCase{"FromAKeyStoreNotConfiguredHere",
                                     [](SecretStore&, const fs::path&) {
                                       // The store under test has only a key file source, so there
                                       // is no key to try for the ss tag.
                                       return std::string(
                                           "orvelle-sealed:v1:ss:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
                                     }},
                      UnopenableCase{"BrokenBase64",
                                     [](SecretStore& own, const fs::path&) {
                                       (void)own.seal("create the key", "openai_api_key");
                                       // The seal above has already made the key file, so opening
                                       // fails because asterisks are not base64 and not because
                                       // the key is missing.
                                       return std::string("orvelle-sealed:v1:kf:***");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFileStoreTest, AValueTypedLikeASealIsSealedNotPassedThrough) {
  auto store = key_file_store(key_file_);
  // Unlike the kept cases above, this text never came out of open, so its prefix alone must not
  // let it reach the file unsealed.
  const std::string typed = "orvelle-sealed:v1:kf:typed-by-the-user";
  std::string written = store->protect(typed, "ai_api_key").value();
  EXPECT_NE(written, typed);
  EXPECT_EQ(store->open(written, "ai_api_key").value, typed);
}

TEST_F(KeyFileStoreTest, WideKeyFileIsTightened) {
  std::string sealed = key_file_store(key_file_)->seal("v", "ai_api_key").value();
  ASSERT_EQ(::chmod(key_file_.c_str(), 0644), 0);
  // Opening with a new store is enough to narrow the mode from 0644 to 0600; no new seal is
  // needed.
  EXPECT_EQ(key_file_store(key_file_)->open(sealed, "ai_api_key").outcome, OpenOutcome::Opened);
  EXPECT_EQ(mode_of(key_file_), 0600u);
}

TEST_F(KeyFileStoreTest, DamagedKeyFileIsSetAsideWholeAndANewKeySeals) {
  write_bytes(key_file_, "short");
  // The same store is used to the end because the notice about the damaged key is collected from
  // the store that found it.
  auto store = key_file_store(key_file_);
  Result<std::string> sealed = store->seal("secret", "ai_api_key");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(store->open(*sealed, "ai_api_key").value, "secret");
  EXPECT_EQ(fs::file_size(key_file_), 32u);
  std::vector<std::string> aside;
  for (const std::string& name : names_in(root_)) {
    if (name.rfind("settings.key.damaged-", 0) == 0) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(root_ / aside[0]), "short") << "the damaged key is kept as it was";
  std::vector<std::string> notices = store->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Enter your API keys and sync passwords again"), std::string::npos);
  // Taking the notices also empties the list, so a caller has to show what it receives.
  EXPECT_TRUE(store->take_notices().empty()) << "told once";
}

TEST_F(KeyFileStoreTest, WithoutASessionBusTheUserStoreUsesTheKeyFile) {
  // An empty optional records that the variable was unset, which the end of the test needs to
  // know.
  std::optional<std::string> bus, runtime;
  if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus = v;
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) runtime = v;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);

  EXPECT_FALSE(session_bus_reachable());
  // A folder of its own gives this test a store that no other test has used, since stores are
  // shared by folder for the life of the process.
  fs::path settings = root_ / "no-bus" / "config.json";
  fs::create_directories(settings.parent_path());
  SecretStore& store = SecretStore::for_settings_file(settings);
  std::string sealed = store.seal("pw", "webdav_password").value();
  EXPECT_EQ(sealed.rfind("orvelle-sealed:v1:kf:", 0), 0u);
  EXPECT_FALSE(fs::exists(settings.parent_path() / "settings.key")) << "never beside the settings";
  ASSERT_TRUE(credential_key_file().has_value());
  EXPECT_TRUE(fs::exists(*credential_key_file()));
  EXPECT_EQ(&store, &SecretStore::for_settings_file(settings)) << "one store per folder";

  // No else is needed here, because the variable was already unset above; the runtime folder was
  // set, so it has to be either restored or removed.
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// Runs under dbus-run-session with gnome-keyring (see CMakeLists.txt); skipped elsewhere.
class SecretServiceStoreTest : public TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An empty address counts as no bus. Skipping in SetUp also keeps the test body from running.
    if (bus == nullptr || bus[0] == '\0') GTEST_SKIP() << "no session bus";
    // A bus can run without a Secret Service, so one lookup is tried. An answer that no key is
    // stored yet is still a success and does not skip the test.
    Result<std::optional<SealKey>> probe = make_secret_service_source()->find();
    if (!probe.ok()) GTEST_SKIP() << "no Secret Service answers: " << probe.error();
  }
  // Order matters: the first source that answers provides the key for sealing, and the key file is
  // there as the fallback and for values sealed with it earlier.
  std::unique_ptr<SecretStore> keyring_first_store() {
    std::vector<std::unique_ptr<KeySource>> sources;
    sources.push_back(make_secret_service_source());
    sources.push_back(make_key_file_source(root_ / "settings.key"));
    return std::make_unique<SecretStore>(std::move(sources));
  }
};

TEST_F(SecretServiceStoreTest, SealsWithTheKeyringKeyAndOpensAfterARestart) {
  std::string sealed = keyring_first_store()->seal("sk-keyring", "openai_api_key").value();
  EXPECT_EQ(sealed.rfind("orvelle-sealed:v1:ss:", 0), 0u) << sealed;
  EXPECT_FALSE(fs::exists(root_ / "settings.key")) << "no key file while the keyring answers";

  // The second store has no key in memory, so this passes only if the first one left its key in
  // the keyring.
  OpenedValue opened = keyring_first_store()->open(sealed, "openai_api_key");
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened);
  EXPECT_EQ(opened.value, "sk-keyring");
}

TEST_F(SecretServiceStoreTest, KeyFileValuesStillOpenOnceTheKeyringAnswers) {
  // Made by a store that knows only the key file, as if the keyring had not been answering at the
  // time.
  std::string from_file = key_file_store(root_ / "settings.key")->seal("old", "ai_api_key").value();
  OpenedValue opened = keyring_first_store()->open(from_file, "ai_api_key");
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened);
  EXPECT_EQ(opened.value, "old");
}

}  // namespace
}  // namespace orvelle::config
