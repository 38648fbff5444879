/*
 * Checks loading and saving of the settings file in a temporary configuration folder. Loading
 * gives a usable record in each of these cases and reports how it came about; a file it cannot
 * understand is copied aside and left in place. Saving must not destroy text of which no copy
 * exists, and a failed save leaves the old file. Further tests cover sealed credentials, the
 * migration of older keys, the search for the active vault's entry and the lock around the record.
 * The last fixture repeats the credential test against a real keyring.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include "config/secret_store.h"
#include "config/temp_config_home.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using records::AppConfig;
using records::VaultConfig;
using testing::FileSizeLimit;
using testing::mode_of;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

// Names in the settings folder that are copies of unreadable files.
std::vector<std::string> copies_in(const fs::path& folder) {
  std::vector<std::string> copies;
  for (const std::string& name : names_in(folder)) {
    // rfind with position 0 can only match at the start, so this is a test for the prefix.
    if (name.rfind("config.unreadable-", 0) == 0) copies.push_back(name);
  }
  return copies;
}

// Looks for the temporary files of a save by their prefix; one that remains after a save, failed
// or not, is litter.
bool has_temp_file(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) {
    if (name.rfind(".orvelle-config-", 0) == 0) return true;
  }
  return false;
}

class ConfigFileTest : public testing::TempConfigHome {
 protected:
  void SetUp() override {
    TempConfigHome::SetUp();
    // The tests write their files here directly, before any load could create the folder.
    fs::create_directories(settings_dir());
  }
  LoadedConfig load() {
    ::testing::internal::CaptureStderr();
    // Resolves the user's location anew and reads the file as a program start does. stderr is
    // captured around the call, so stderr_ holds the output of the latest load only.
    LoadedConfig loaded = load_app_config(ConfigLocation::user());
    stderr_ = ::testing::internal::GetCapturedStderr();
    return loaded;
  }
  // Parses the file without opening sealed credentials, so a test sees the sealed text itself,
  // where load() gives the plain value. A parse error is reported and then answered with defaults,
  // which keeps the calling test running.
  AppConfig file_record() {
    Result<AppConfig> parsed = records::parse_app_config(read_bytes(settings_file()));
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? parsed.value() : AppConfig{};
  }
  std::string stderr_;
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  // fs::remove deletes the folder only because it is still empty; the load has to make it again.
  fs::remove(settings_dir());
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Missing);
  EXPECT_EQ(loaded.config, AppConfig{});
  EXPECT_TRUE(fs::is_directory(settings_dir()));
  // Reading must not write a file of defaults; the folder alone is created.
  EXPECT_TRUE(names_in(settings_dir()).empty());
  EXPECT_EQ(stderr_, "");
}

class BlankFileTest : public ConfigFileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BlankFileTest, GivesDefaultsWithoutCopyOrReport) {
  write_bytes(settings_file(), GetParam());
  LoadedConfig loaded = load();
  // Blank is an outcome of its own: unlike a missing file there is something on disk, but nothing
  // worth a copy.
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Blank);
  EXPECT_EQ(loaded.config, AppConfig{});
  EXPECT_TRUE(copies_in(settings_dir()).empty());
  EXPECT_EQ(stderr_, "");
  // Nothing is lost by replacing white space, so a save goes through.
  EXPECT_TRUE(save_app_config(loaded.config, settings_file()).ok());
}

// The values run from no bytes at all to white space outside ASCII, which counts as blank too.
INSTANTIATE_TEST_SUITE_P(Blank, BlankFileTest,
                         ::testing::Values("", "   ", " \n\t\r\n", "\xC2\xA0\xE2\x80\x83\n"));

struct UnreadableCase {
  const char* name;
  std::string bytes;
  // Only a part of the reason is compared, since the rest is the parser's own wording.
  const char* reason_part;
};

class UnreadableTextTest : public ConfigFileTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableTextTest, IsCopiedAsideReportedOnceAndLeftInPlace) {
  const UnreadableCase& c = GetParam();
  write_bytes(settings_file(), c.bytes);
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Unreadable);
  EXPECT_EQ(loaded.config, AppConfig{});
  EXPECT_NE(loaded.report.reason.find(c.reason_part), std::string::npos) << loaded.report.reason;

  std::vector<std::string> copies = copies_in(settings_dir());
  ASSERT_EQ(copies.size(), 1u);
  // The copy holds the exact bytes, even where they are not valid UTF-8, so the user can still
  // repair the text by hand.
  EXPECT_EQ(read_bytes(settings_dir() / copies[0]), c.bytes);
  // The text may contain credentials, so the copy is readable by its owner alone.
  EXPECT_EQ(mode_of(settings_dir() / copies[0]), 0600u);
  EXPECT_EQ(read_bytes(settings_file()), c.bytes) << "the unreadable file stays";
  // The whole output is compared, which also shows that the report is made once and names the
  // copy.
  EXPECT_EQ(stderr_, "Configuration could not be read (" + loaded.report.reason +
                         "); a copy was kept at " + (settings_dir() / copies[0]).string() + "\n");

  // The next start with the same bytes finds the copy and says nothing.
  LoadedConfig again = load();
  EXPECT_EQ(again.report.outcome, LoadOutcome::Unreadable);
  // The earlier copy is recognised by its content and reported again, so restarting with a broken
  // file does not fill the folder.
  EXPECT_EQ(again.report.copy, settings_dir() / copies[0]);
  EXPECT_EQ(copies_in(settings_dir()).size(), 1u);
  EXPECT_EQ(stderr_, "");
}

// The kinds of failure differ: broken syntax, a byte order mark before the text, bytes that are
// not UTF-8, a value of the wrong kind and a key given twice. The last two are well-formed JSON
// and fail only when the record is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableTextTest,
    ::testing::Values(UnreadableCase{"SyntaxError", "{\"theme\": \"dark\",,}", "line 1"},
                      UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "line 1"},
                      UnreadableCase{"InvalidUtf8", "{\"theme\": \"d\xFFrk\"}",
                                     "stream did not contain valid UTF-8"},
                      UnreadableCase{"WrongKind", "{\"theme\": null}", "line 1"},
                      UnreadableCase{"DuplicateKey", "{\"theme\": \"a\", \"theme\": \"b\"}",
                                     "duplicate field"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, AChangedUnreadableTextGetsASecondCopy) {
  write_bytes(settings_file(), "{broken");
  (void)load();
  write_bytes(settings_file(), "{broken again");
  (void)load();
  EXPECT_NE(stderr_, "");
  std::vector<std::string> copies = copies_in(settings_dir());
  // The time in a copy's name goes down to the second, and both loads can fall into the same one.
  // The second copy then needs another name.
  ASSERT_EQ(copies.size(), 2u) << "a copy made in the same second must not replace the first";
  std::set<std::string> contents;
  // Compared as a set because the order of the names says nothing about which text came first.
  for (const auto& name : copies) contents.insert(read_bytes(settings_dir() / name));
  EXPECT_EQ(contents, (std::set<std::string>{"{broken", "{broken again"}));
}

TEST_F(ConfigFileTest, OnlyCopiesWithThePrefixAndTheExactBytesCountAsIdentical) {
  write_bytes(settings_file(), "{broken}");
  // Two decoys: this one has the prefix but differs in its last byte at equal length, the next has
  // the right bytes but not the prefix. Neither may stand for a copy, so a new one is made and two
  // names carry the prefix.
  write_bytes(settings_dir() / "config.unreadable-20000101-000000.json", "{broken]");
  write_bytes(settings_dir() / "saved-by-hand.json", "{broken}");
  LoadedConfig loaded = load();
  EXPECT_EQ(copies_in(settings_dir()).size(), 2u);
  ASSERT_TRUE(loaded.report.copy.has_value());
  EXPECT_EQ(read_bytes(*loaded.report.copy), "{broken}");
  EXPECT_NE(stderr_, "");
}

TEST_F(ConfigFileTest, ParseFaultsNeverCarryTheFilesTextIntoTheReport) {
  // The number in place of a text makes the parse fail after the key has been read, when a
  // careless message could quote it.
  write_bytes(settings_file(), "{\"ai_api_key\": \"sk-very-secret\", \"theme\": 5}");
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Unreadable);
  EXPECT_EQ(stderr_.find("sk-very-secret"), std::string::npos) << stderr_;
  EXPECT_EQ(loaded.report.reason.find("sk-very-secret"), std::string::npos);
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  // A folder where the file should be cannot be read, for root as well.
  fs::create_directories(settings_file() / "inside");
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Unreadable);
  // Reading failed, so there are no bytes to copy. The notice says so and gives the cause.
  EXPECT_TRUE(copies_in(settings_dir()).empty());
  EXPECT_NE(stderr_.find("and no copy could be kept: Is a directory"), std::string::npos)
      << stderr_;

  // The save finds something in the file's place that it can neither read nor copy, so it refuses
  // and does not replace it.
  Status saved = save_app_config(loaded.config, settings_file());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("Settings were not saved:", 0), 0u) << saved.error();
  EXPECT_TRUE(fs::exists(settings_file() / "inside"));

  fs::remove_all(settings_file());
  EXPECT_TRUE(save_app_config(loaded.config, settings_file()).ok())
      << "once the file is gone nothing can be lost";
}

TEST_F(ConfigFileTest, WithoutReadPermissionTheFileIsKeptAndNotReplaced_Unprivileged) {
  // Permission bits do not stop root, so the file would simply load.
  if (testing::running_as_root()) GTEST_SKIP() << "root reads any file";
  write_bytes(settings_file(), "{\"theme\": \"dark\"}");
  ::chmod(settings_file().c_str(), 0000);
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::Unreadable);
  EXPECT_NE(stderr_.find("Permission denied"), std::string::npos);
  // Replacing a file needs rights on the folder only, so the rename itself would succeed here. The
  // save has to refuse by its own rule, because no copy can be made.
  EXPECT_FALSE(save_app_config(loaded.config, settings_file()).ok());

  // Readable again: the next save keeps a copy first, then replaces the file.
  ::chmod(settings_file().c_str(), 0600);
  // The decision is made anew at each save from the file as it stands, not from the result of the
  // load.
  ASSERT_TRUE(save_app_config(loaded.config, settings_file()).ok());
  std::vector<std::string> copies = copies_in(settings_dir());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(settings_dir() / copies[0]), "{\"theme\": \"dark\"}");
}

TEST_F(ConfigFileTest, ACopyThatFailsBlocksSavesUntilItCanBeMade) {
  const std::string broken = "{\"theme\": \"dark\", oops}";
  write_bytes(settings_file(), broken);
  LoadedConfig loaded;
  {
    // The text is 23 bytes long, so under a limit of 4 the copy cannot be completed.
    FileSizeLimit tiny(4);
    loaded = load();
    EXPECT_NE(loaded.report.notice.find("and no copy could be kept: "), std::string::npos)
        << loaded.report.notice;
    // A copy that was cut short must be removed; left behind, it would look like a kept one.
    EXPECT_TRUE(copies_in(settings_dir()).empty());
    EXPECT_FALSE(save_app_config(loaded.config, settings_file()).ok());
    EXPECT_EQ(read_bytes(settings_file()), broken);
  }
  // The limit ended with the scope. The save now makes the missing copy first and replaces the
  // file after that.
  ASSERT_TRUE(save_app_config(loaded.config, settings_file()).ok());
  std::vector<std::string> copies = copies_in(settings_dir());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(settings_dir() / copies[0]), broken);
  EXPECT_EQ(file_record(), AppConfig{});
}

TEST_F(ConfigFileTest, NoSettingsFolderGivesDefaultsAndSavesFailWithTheCause) {
  fs::remove(settings_dir());
  // A plain file at the folder's path keeps the folder from being created, for root as well.
  write_bytes(settings_dir(), "a file where the folder belongs");
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.report.outcome, LoadOutcome::NoConfigFolder);
  EXPECT_EQ(loaded.config, AppConfig{});
  // Resolving on its own gives the system's cause, the same one that stands in the way of a save.
  Result<fs::path> path = ConfigLocation::user().resolve();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Not a directory");
}

// --- saving ---

TEST_F(ConfigFileTest, SaveWritesThePrettyFormOwnerOnly) {
  AppConfig config;
  config.theme = "nord";
  ASSERT_TRUE(save_app_config(config, settings_file()).ok());
  // The file must equal the writer's output byte for byte. No credential is set, so sealing
  // changes nothing in it.
  EXPECT_EQ(read_bytes(settings_file()), records::write_app_config_json(config));
  EXPECT_EQ(mode_of(settings_file()), 0600u);
  EXPECT_FALSE(has_temp_file(settings_dir()));
}

TEST_F(ConfigFileTest, DefaultsMatchTheGoldenFile) {
  ASSERT_TRUE(save_app_config(AppConfig{}, settings_file()).ok());
  // The environment variable allows the tests to run away from the source tree; without it the
  // path built in at compile time is used.
  const char* data = std::getenv("ORVELLE_TEST_DATA");
  if (data == nullptr) data = ORVELLE_CONFIG_TEST_SOURCE_DIR;
  std::string golden = read_bytes(fs::path(data) / "fixtures" / "defaults.json");
  // An empty golden text would point to a missing fixture, so it is ruled out before the
  // comparison.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_bytes(settings_file()), golden);
}

TEST_F(ConfigFileTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A folder with content cannot be replaced by renaming a file onto it.
  fs::create_directories(settings_file() / "keep");
  Status saved = save_app_config(AppConfig{}, settings_file());
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(fs::exists(settings_file() / "keep"));
  EXPECT_FALSE(has_temp_file(settings_dir()));
}

TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  AppConfig old;
  old.theme = "old";
  ASSERT_TRUE(save_app_config(old, settings_file()).ok());
  const std::string before = read_bytes(settings_file());
  {
    // The record needs more than 16 bytes, so the write breaks off in the temporary file, before
    // the rename.
    FileSizeLimit tiny(16);
    EXPECT_FALSE(save_app_config(AppConfig{}, settings_file()).ok());
  }
  EXPECT_EQ(read_bytes(settings_file()), before);
  EXPECT_FALSE(has_temp_file(settings_dir()));
}

TEST_F(ConfigFileTest, SaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile_Unprivileged) {
  if (testing::running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
  ASSERT_TRUE(save_app_config(AppConfig{}, settings_file()).ok());
  const std::string before = read_bytes(settings_file());
  ::chmod(settings_dir().c_str(), 0500);
  // With mode 0500 no temporary file can be created in the folder. The mode is put back before the
  // assertions, which may leave the test early and would then leave a folder that cannot be
  // emptied.
  Status saved = save_app_config(AppConfig{}, settings_file());
  ::chmod(settings_dir().c_str(), 0700);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("Permission denied"), std::string::npos) << saved.error();
  EXPECT_EQ(read_bytes(settings_file()), before);
  EXPECT_FALSE(has_temp_file(settings_dir()));
}

TEST_F(ConfigFileTest, PathWithoutFolderIsRefused) {
  // The root folder has no folder above it in which a temporary file could be placed.
  Status written = write_config_atomic("/", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File has no parent directory");
}

// --- credentials in the file ---

TEST_F(ConfigFileTest, ClearTextCredentialsAreReadAndSealedAtTheNextSave) {
  // One credential belongs to the application and one to a vault entry, since both places have to
  // be sealed.
  write_bytes(settings_file(), R"({"openai_api_key": "sk-clear", "active_vault": "/v",
    "vaults": [{"path": "/v", "name": "V", "webdav_password": "pw-clear"}]})");
  LoadedConfig loaded = load();
  ASSERT_EQ(loaded.report.outcome, LoadOutcome::Loaded);
  EXPECT_EQ(loaded.config.openai_api_key, "sk-clear");
  EXPECT_EQ(loaded.config.vaults.at(0).webdav_password, "pw-clear");

  ASSERT_TRUE(save_app_config(loaded.config, settings_file()).ok());
  const std::string text = read_bytes(settings_file());
  EXPECT_EQ(text.find("sk-clear"), std::string::npos);
  EXPECT_EQ(text.find("pw-clear"), std::string::npos);
  // Read without opening the seal; the plain text is gone, and what replaced it must be recognised
  // as sealed.
  AppConfig on_disk = file_record();
  EXPECT_TRUE(SecretStore::is_sealed(on_disk.openai_api_key.value_or("")));
  EXPECT_TRUE(SecretStore::is_sealed(on_disk.vaults.at(0).webdav_password.value_or("")));
  EXPECT_EQ(on_disk.ai_api_key, std::nullopt) << "an absent credential stays null";

  LoadedConfig again = load();
  // Sealing concerns the file only: a load gives back the same record, so no other code has to
  // deal with sealed text.
  EXPECT_EQ(again.config, loaded.config) << "a restart reads the plain values back";
  EXPECT_EQ(records::write_app_config_compact(again.config).find("sk-clear") != std::string::npos,
            true)
      << "the interface receives the plain value";
}

TEST_F(ConfigFileTest, ValueSealedWithAnotherKeySurvivesASaveUnchanged) {
  std::vector<std::unique_ptr<KeySource>> sources;
  // A key file outside the settings folder plays the part of another machine's key.
  sources.push_back(make_key_file_source(root_ / "elsewhere.key"));
  SecretStore other(std::move(sources));
  // Sealed under the name of the field it will stand in, so the different key is the only reason
  // it cannot be opened.
  const std::string foreign = other.seal("sk-from-another-machine", "ai_api_key").value();
  write_bytes(settings_file(), "{\"ai_api_key\": \"" + foreign + "\", \"theme\": \"dark\"}");

  LoadedConfig loaded = load();
  ASSERT_EQ(loaded.report.outcome, LoadOutcome::Loaded);
  // A value that cannot be opened is counted and kept; the load as a whole still succeeds.
  EXPECT_EQ(loaded.report.kept_credentials, 1u);
  loaded.config.theme = "light";
  ASSERT_TRUE(save_app_config(loaded.config, settings_file()).ok());
  AppConfig on_disk = file_record();
  // The very same text comes back: it was neither dropped nor sealed a second time, so the other
  // machine can still open it.
  EXPECT_EQ(on_disk.ai_api_key, foreign);
  EXPECT_EQ(on_disk.theme, "light");
}

// --- migrations ---

constexpr const char* kLegacySync = R"({
  "active_vault": "/notes",
  "vaults": [%ENTRY%],
  "sync_provider": "webdav", "webdav_url": "https://dav.example/notes",
  "webdav_username": "ann", "webdav_password": "pw", "sync_on_open": true,
  "sync_on_change": true, "sync_interval_minutes": 15, "last_sync_time": "2024-01-02T03:04:05+00:00"
})";

std::string legacy_with_entry(const std::string& entry) {
  std::string text = kLegacySync;
  // The placeholder %ENTRY% is 7 characters long. It must be replaced before the text is used,
  // because it is not valid JSON.
  text.replace(text.find("%ENTRY%"), 7, entry);
  return text;
}

// Lists the application-wide sync fields that a migration has to empty, for the record in memory
// as well as for the one on disk.
void expect_app_level_sync_cleared(const AppConfig& c) {
  EXPECT_EQ(c.sync_provider, std::nullopt);
  EXPECT_EQ(c.webdav_url, std::nullopt);
  EXPECT_EQ(c.webdav_username, std::nullopt);
  EXPECT_EQ(c.webdav_password, std::nullopt);
  EXPECT_FALSE(c.sync_on_open);
  EXPECT_FALSE(c.sync_on_change);
  EXPECT_EQ(c.sync_interval_minutes, 0u);
  EXPECT_EQ(c.last_sync_time, std::nullopt);
}

TEST_F(ConfigFileTest, AppLevelSyncKeysMoveIntoTheActiveEntry) {
  // The entry has a user name but neither a provider nor an address, so it does not count as
  // having its own sync. Its "old" gives way to "ann", while fields without an old
  // application-wide key, such as last_backup_time, stay.
  write_bytes(settings_file(), legacy_with_entry(
                                   R"({"path": "/notes", "name": "Notes",
        "webdav_username": "old", "sync_folder_requests": 4, "last_backup_time": "b"})"));
  LoadedConfig loaded = load();
  EXPECT_TRUE(loaded.report.migrated);
  const VaultConfig& entry = loaded.config.vaults.at(0);
  EXPECT_EQ(entry.sync_provider, "webdav");
  EXPECT_EQ(entry.webdav_url, "https://dav.example/notes");
  EXPECT_EQ(entry.webdav_username, "ann");
  EXPECT_EQ(entry.webdav_password, "pw");
  EXPECT_TRUE(entry.sync_on_open);
  EXPECT_TRUE(entry.sync_on_change);
  EXPECT_EQ(entry.sync_interval_minutes, 15u);
  EXPECT_EQ(entry.last_sync_time, "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(entry.sync_folder_requests, 4u);
  EXPECT_EQ(entry.last_backup_time, "b");
  expect_app_level_sync_cleared(loaded.config);

  // The load itself writes the migrated record; no save was called here.
  AppConfig on_disk = file_record();
  expect_app_level_sync_cleared(on_disk);
  EXPECT_EQ(on_disk.vaults.at(0).webdav_url, "https://dav.example/notes");
}

TEST_F(ConfigFileTest, AnEntryWithItsOwnSyncKeepsItAndTheOldKeysAreDropped) {
  // An address of its own is enough for the entry to keep its settings.
  write_bytes(settings_file(), legacy_with_entry(
                                   R"({"path": "/notes", "name": "Notes",
        "webdav_url": "https://own.example", "webdav_username": "own"})"));
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.config.vaults.at(0).webdav_url, "https://own.example");
  EXPECT_EQ(loaded.config.vaults.at(0).webdav_username, "own");
  // The old provider is not filled into the gap: the entry's settings are kept whole and not mixed
  // with the old ones. The old keys are still cleared, or the next start would find them again.
  EXPECT_EQ(loaded.config.vaults.at(0).sync_provider, std::nullopt);
  expect_app_level_sync_cleared(loaded.config);
  expect_app_level_sync_cleared(file_record());
}

TEST_F(ConfigFileTest, WithoutTheActiveEntryNothingMigratesAndNothingIsSaved) {
  for (const std::string& text :
       {legacy_with_entry(R"({"path": "/other", "name": "Other"})"),
        // Same path, but the active vault is named by a bookmark the entry lacks.
        std::string(legacy_with_entry(R"({"path": "/notes", "name": "Notes"})"))
            .insert(1, "\"active_bookmark_id\": \"bm\",")}) {
    write_bytes(settings_file(), text);
    LoadedConfig loaded = load();
    EXPECT_FALSE(loaded.report.migrated);
    // With no entry to take them, the old keys stay where they are, so the sync settings are not
    // lost.
    EXPECT_EQ(loaded.config.webdav_url, "https://dav.example/notes");
    // Equal bytes show that the load did not write the file at all, not even in another layout.
    EXPECT_EQ(read_bytes(settings_file()), text);
  }
}

TEST_F(ConfigFileTest, FontSizeBecomesThePreferredSize) {
  write_bytes(settings_file(), R"({"font_size": 16})");
  LoadedConfig loaded = load();
  // The older key fills the preferred size, and the load saves the result at once, as the next
  // check of the file shows.
  EXPECT_TRUE(loaded.report.migrated);
  EXPECT_EQ(loaded.config.preferred_font_size, 16u);
  EXPECT_EQ(file_record().preferred_font_size, 16u);

  const std::string none = R"({"theme": "dark"})";
  write_bytes(settings_file(), none);
  // Without the older key there is nothing to move, so the file is not written again.
  EXPECT_FALSE(load().report.migrated);
  EXPECT_EQ(read_bytes(settings_file()), none);
}

// --- the active vault's entry ---

struct ActiveCase {
  const char* name;
  std::optional<std::string> active_vault;
  std::optional<std::string> active_bookmark;
  // Holds the index of the entry for a hit, or the error text for a miss.
  std::variant<size_t, std::string> expected;
};

class ActiveVaultTest : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveVaultTest, FindsTheEntry) {
  AppConfig c;
  // The indices run from 0 to 3. Two entries share the path "/a" and differ in the bookmark, so
  // the result shows which one was chosen.
  c.vaults = {VaultConfig{.path = "/a", .name = "A", .bookmark_id = "bm1"},
              VaultConfig{.path = "/a", .name = "A2"}, VaultConfig{.path = "/b", .name = "B"},
              VaultConfig{.path = "/c", .name = "C", .bookmark_id = "bm2"}};
  c.active_vault = GetParam().active_vault;
  c.active_bookmark_id = GetParam().active_bookmark;
  Result<size_t> index = find_active_vault_index(c);
  if (std::holds_alternative<size_t>(GetParam().expected)) {
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(*index, std::get<size_t>(GetParam().expected));
  } else {
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error(), std::get<std::string>(GetParam().expected));
  }
}

// A bookmark alone decides when one is set: "bm2" gives index 3 although the path is "/elsewhere",
// and an unknown "bm9" is not saved by a path that exists. Without a bookmark only entries that
// have none are compared, so "/a" skips index 0 and gives 1, and "/c" finds nothing. Paths are
// compared exactly, capitals included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveVaultTest,
    ::testing::Values(
        ActiveCase{"NoActiveVault", std::nullopt, std::nullopt, "No active vault"},
        ActiveCase{"PathSkipsEntriesWithBookmarks", "/a", std::nullopt, size_t{1}},
        ActiveCase{"Path", "/b", std::nullopt, size_t{2}},
        ActiveCase{"PathIsExact", "/B", std::nullopt, "Active vault not found in config"},
        ActiveCase{"BookmarkIgnoresThePath", "/elsewhere", "bm2", size_t{3}},
        ActiveCase{"BookmarkNotFound", "/b", "bm9", "Active vault not found in config"},
        ActiveCase{"PathOnlyEntryWithBookmark", "/c", std::nullopt,
                   "Active vault not found in config"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetAppConfigTest, CopiesTheRecordAndAnswersAPoisonedLock) {
  base::Guarded<AppConfig> settings;
  settings.with([](AppConfig& c) { c.theme = "nord"; }).ok();
  Result<AppConfig> copy = get_app_config(settings);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->theme, "nord");

  // An exception that leaves the function marks the record as poisoned, because a change may have
  // stopped halfway. The exception still reaches the caller.
  EXPECT_THROW((void)settings.with([](AppConfig&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  Result<AppConfig> poisoned = get_app_config(settings);
  // The poisoned record is answered with an error and not with a copy that might be half changed.
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace orvelle::config

namespace orvelle::config {
namespace {

// Runs under dbus-run-session with gnome-keyring (see CMakeLists.txt); skipped elsewhere.
class SecretServiceSettingsFileTest : public ConfigFileTest {
 protected:
  void SetUp() override {
    ConfigFileTest::SetUp();
    // A skip in SetUp keeps the test body from running; the body would otherwise fail wherever no
    // keyring exists.
    if (!session_bus_reachable()) GTEST_SKIP() << "no session bus";
    // Asks the service for its key. Finding none is still a success and lets the test run; only a
    // failed question skips it.
    Result<std::optional<SealKey>> probe = make_secret_service_source()->find();
    if (!probe.ok()) GTEST_SKIP() << "no Secret Service answers: " << probe.error();
  }
};

TEST_F(SecretServiceSettingsFileTest, CredentialsRoundTripThroughTheKeyring) {
  AppConfig config;
  config.openai_api_key = "sk-keyring-file";
  config.active_vault = "/v";
  config.vaults = {VaultConfig{.path = "/v", .name = "V", .webdav_password = "dav-pw"}};
  ASSERT_TRUE(save_app_config(config, settings_file()).ok());

  AppConfig on_disk = file_record();
  // The beginning of the sealed text tells which kind of key was used, here the one from the
  // Secret Service.
  EXPECT_EQ(on_disk.openai_api_key.value_or("").rfind("orvelle-sealed:v1:ss:", 0), 0u);
  EXPECT_EQ(on_disk.vaults.at(0).webdav_password.value_or("").rfind("orvelle-sealed:v1:ss:", 0),
            0u);
  // No key file beside the settings: the keyring was used, and the save did not fall back to a key
  // on disk.
  EXPECT_FALSE(fs::exists(settings_dir() / "settings.key"));

  LoadedConfig loaded = load();
  // Zero kept values means that each sealed credential could be opened again with the key from the
  // keyring.
  EXPECT_EQ(loaded.report.kept_credentials, 0u);
  EXPECT_EQ(loaded.config, config);
}

}  // namespace
}  // namespace orvelle::config
