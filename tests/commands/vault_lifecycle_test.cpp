// Opening, switching and forgetting vaults on temporary folders, with the settings file and the
// search indexes in private XDG folders.
#include "commands/vault_lifecycle.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "commands/vault_command_fixture.h"
#include "commands/version_snapshots.h"
#include "config/config_paths.h"
#include "records/app_config.h"
#include "search/search_index.h"
#include "vault/fault_injection.h"
#include "vault/note_rename.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::Reply;
using testing::write_file;

// The vault functions run here against real folders, while the hooks replace the watcher starter,
// the folder dialog's record and the window list. A test usually passes a folder through choose(),
// opens it, and then compares the places that must agree: the returned settings, state_, the
// settings file, the active index and the watcher map. started_ records each start of a watcher,
// whereas watched() shows which paths are registered now.
class VaultLifecycleTest : public testing::VaultCommandTest {
 protected:
  VaultLifecycleTest() {
    // No real watching takes place. The null pointer is enough for the path to be registered, so
    // watched() and started_ still tell what happened.
    hooks_.start_watcher =
        [this](const std::string& path) -> Result<std::shared_ptr<watcher::VaultWatcher>> {
      started_.push_back(path);
      return std::shared_ptr<watcher::VaultWatcher>();
    };
    // Compared as exact text, so a folder chosen without a trailing slash is not chosen with one.
    hooks_.user_selected = [this](const fs::path& path) {
      return chosen_.count(path.string()) != 0;
    };
    // Reads the host's windows on each call, so a later set_windows() takes effect at the next
    // remove_vault().
    hooks_.windows = [this] {
      std::vector<app::WindowAddress> out;
      for (const WindowInfo& w : host_.windows()) out.push_back({w.label, w.url});
      return out;
    };
  }

  // The user picked `folder` in the folder dialog.
  std::string choose(const fs::path& folder) {
    chosen_.insert(folder.string());
    return folder.string();
  }

  Result<records::AppConfig> open(const std::string& path,
                                  RequireExisting require = RequireExisting::No,
                                  std::optional<records::VaultIdentity> expected = std::nullopt) {
    return open_vault(state_, hooks_, path, require, expected);
  }

  // Two saved vaults made unavailable after they were opened: the folder of the first is gone,
  // the second has lost its marker file.
  struct Unavailable {
    std::string gone;
    std::string no_marker;
  };
  // Both must be opened while intact, since opening is what saves them. no_marker is opened last
  // and therefore stays the active vault after its marker is deleted.
  Unavailable saved_then_made_unavailable() {
    Unavailable made{choose(root_ / "gone"), choose(root_ / "no-marker")};
    EXPECT_TRUE(open(made.gone).ok());
    EXPECT_TRUE(open(made.no_marker).ok());
    fs::remove_all(made.gone);
    fs::remove(fs::path(made.no_marker) / ".orvelle" / "config.json");
    return made;
  }

  // Returns a copy, so the lock is free again before the caller compares anything or opens another
  // vault.
  records::AppConfig in_memory() {
    auto config = state_.config.lock();
    return **config;
  }

  // The returned handle shares ownership and keeps the index open for as long as a test holds it.
  // Tests that expect the index to close store it in a weak_ptr instead.
  app::IndexHandle active_index() {
    auto index = state_.search_index.lock();
    return **index;
  }

  fs::path settings_file() { return root_ / "config" / "orvelle" / "config.json"; }

  // A parse error is reported as a test failure and answered with default settings, so the
  // caller's checks go on without reading an absent value.
  records::AppConfig on_disk() {
    Result<records::AppConfig> parsed = records::parse_app_config(read_file(settings_file()));
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : records::AppConfig{};
  }

  std::set<std::string> watched() {
    std::set<std::string> out;
    auto watchers = state_.watchers.lock();
    for (const auto& [path, w] : **watchers) out.insert(path);
    return out;
  }

  VaultLifecycleHooks hooks_;
  std::vector<std::string> started_;
  std::set<std::string> chosen_;
};

// Neither "new" nor "Notes" exists beforehand, so opening has to create the parent folder too. The
// set-up files are compared as text because their exact form matters, not just their values.
TEST_F(VaultLifecycleTest, MissingFolderGetsTheHiddenFolderExactly) {
  const std::string path = choose(root_ / "new" / "Notes");
  Result<records::AppConfig> opened = open(path);
  ASSERT_TRUE(opened.ok()) << opened.error();

  const fs::path hidden = fs::path(path) / ".orvelle";
  EXPECT_TRUE(fs::is_directory(hidden / "trash"));
  EXPECT_TRUE(fs::is_directory(hidden / "attachments"));
  EXPECT_EQ(read_file(hidden / ".gitignore"), "trash/\nindex.json\nstate.json\n");
  // Key order, the two-space indent, 220.0 rather than 220 and the missing final newline are all
  // part of this comparison. A new or reordered state field has to be changed here as well.
  EXPECT_EQ(read_file(hidden / "state.json"),
            "{\n"
            "  \"last_open_note\": null,\n"
            "  \"sidebar_width\": 220.0,\n"
            "  \"notelist_width\": 280.0,\n"
            "  \"outline_width\": 220.0,\n"
            "  \"sidebar_collapsed\": false,\n"
            "  \"notelist_collapsed\": false,\n"
            "  \"collapsed_notebooks\": [],\n"
            "  \"notebook_sort_mode\": \"\",\n"
            "  \"notebook_order\": {},\n"
            "  \"note_order\": {},\n"
            "  \"sort_mode\": \"\",\n"
            "  \"last_view_mode\": \"\",\n"
            "  \"last_notebook\": null,\n"
            "  \"last_tag\": null,\n"
            "  \"tasks_layout\": \"\",\n"
            "  \"tasks_hide_completed\": true,\n"
            "  \"tasks_only_flagged\": false,\n"
            "  \"tasks_sort\": \"\"\n"
            "}");
  const std::string marker = read_file(hidden / "config.json");
  // The ordered variant keeps the keys as they stand in the file, so begin() is the first key
  // written.
  auto json = nlohmann::ordered_json::parse(marker);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json.begin().key(), "created");
  EXPECT_EQ(json["version"], "0.1.0");
  const std::string created = json["created"];
  // The creation time must carry its UTC offset in numbers; a "Z" ending would fail.
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
  EXPECT_EQ(marker.substr(0, 4), "{\n  ");
  EXPECT_NE(marker.back(), '\n');

  // Saved first, then in memory: both name the new vault.
  for (const records::AppConfig& config : {*opened, in_memory(), on_disk()}) {
    ASSERT_EQ(config.vaults.size(), 1u);
    EXPECT_EQ(config.vaults[0].path, path);
    EXPECT_EQ(config.vaults[0].name, "Notes");
    EXPECT_FALSE(config.vaults[0].bookmark_id);
    EXPECT_EQ(config.active_vault, path);
    EXPECT_FALSE(config.active_bookmark_id);
  }
  ASSERT_NE(active_index(), nullptr);
  EXPECT_EQ(active_index()->vault_path(), path);
  EXPECT_EQ(started_, std::vector<std::string>{path});
}

// The set-up files are replaced by content that opening would not write, so any rewrite shows up
// in the comparison afterwards.
TEST_F(VaultLifecycleTest, ReopeningAddsNoEntryAndRewritesNoSetUpFile) {
  const std::string path = choose(vault_);
  ASSERT_TRUE(open(path).ok());
  const fs::path hidden = vault_ / ".orvelle";
  write_file(hidden / "config.json", "not what open_vault writes");
  write_file(hidden / "state.json", "{\"sidebar_width\": 1}");
  fs::remove(hidden / ".gitignore");
  // A folder in place of .gitignore makes writing that file impossible. Opening must succeed all
  // the same and leave the folder there.
  fs::create_directory(hidden / ".gitignore");

  Result<records::AppConfig> again = open(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->vaults.size(), 1u);
  EXPECT_EQ(read_file(hidden / "config.json"), "not what open_vault writes");
  EXPECT_EQ(read_file(hidden / "state.json"), "{\"sidebar_width\": 1}");
  EXPECT_TRUE(fs::is_directory(hidden / ".gitignore"));
  EXPECT_EQ(started_.size(), 1u) << "a second watcher was started for the same vault";
}

TEST_F(VaultLifecycleTest, OpeningFinishesAnInterruptedRenameAndSweepsTemporaryFiles) {
  const std::string path = choose(vault_);
  fs::path note = write_note("Old.md", testing::note_text("o1", "Old", "# Old"));
  for (int i = 0; i < 6; ++i) {
    write_note(fmt::format("n{}.md", i),
               testing::note_text(fmt::format("id-{}", i), "N", "see [[Old]]"));
  }
  // A rename cut short after two notes, as by a crash.
  vault::set_rewrite_seam(vault::RewriteSeam{2, {}});
  auto interrupted = vault::rename_note(vault_, note, "New");
  // Cleared before the vault is opened, or the recovery would be cut short after two notes like
  // the rename itself.
  vault::clear_rewrite_seam();
  ASSERT_FALSE(interrupted.ok());
  write_file(vault_ / ".orvelle" / ".orvelle-save-Ab12Cd", "half");
  // Recovery writes notes on several threads at once, each taking its snapshot.
  std::mutex kept_mutex;
  std::vector<std::string> kept;
  // Installed only after the interrupted rename, so kept counts the snapshots of the recovery and
  // none from the first two rewrites.
  install_version_keeper(
      [&](const std::string&, const std::string& id, std::string_view, uint32_t,
          history::VersionBatch*) {
        std::lock_guard<std::mutex> hold(kept_mutex);
        kept.push_back(id);
      });

  Result<records::AppConfig> opened = open(path);
  // Removed before the first assertion that can leave the test, because the keeper refers to kept
  // and kept_mutex, which are locals.
  install_version_keeper({});
  ASSERT_TRUE(opened.ok()) << opened.error();
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(read_file(vault_ / fmt::format("n{}.md", i)).find("[[New]]"), std::string::npos);
  }
  // Six notes link to Old and two were rewritten before the cut, which leaves 6 - 2 = 4 for the
  // recovery.
  EXPECT_EQ(kept.size(), 4u) << "the notes recovery rewrote keep their old text as a version";
  EXPECT_FALSE(fs::exists(vault_ / ".orvelle" / "move-journal.json"));
  // The walk includes .orvelle, where the stray file was put. rfind with position 0 returns 0 only
  // for a name that begins with the prefix.
  for (const auto& entry : fs::recursive_directory_iterator(vault_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".orvelle-save-", 0), 0u) << entry.path();
  }
}

TEST_F(VaultLifecycleTest, PathsDifferingByATrailingSlashAreDifferentVaults) {
  ASSERT_TRUE(open(choose(vault_)).ok());
  const std::string slashed = choose(vault_.string() + "/");
  Result<records::AppConfig> opened = open(slashed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->vaults.size(), 2u);
  EXPECT_EQ(opened->vaults[1].path, slashed);
  // The name is still the last folder name, although the filename part of a path ending in a slash
  // is empty.
  EXPECT_EQ(opened->vaults[1].name, "vault");
}

// A saved entry with a bookmark does not match a request by path alone. Asking for an existing
// vault is therefore refused, and a normal open adds a second entry for the same folder.
TEST_F(VaultLifecycleTest, AnEntryWithABookmarkDoesNotStandForItsPath) {
  {
    auto config = state_.config.lock();
    records::VaultConfig entry;
    entry.path = vault_.string();
    entry.name = "bookmarked";
    entry.bookmark_id = "b1";
    (*config)->vaults.push_back(entry);
  }
  Result<records::AppConfig> refused = open(vault_.string(), RequireExisting::Yes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kVaultNotSaved);
  Result<records::AppConfig> opened = open(choose(vault_));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->vaults.size(), 2u);
}

TEST_F(VaultLifecycleTest, ExpectedActiveVault) {
  const std::string a = choose(root_ / "a");
  const std::string b = choose(root_ / "b");
  auto identity = [](std::string path, std::optional<std::string> bookmark = std::nullopt) {
    return records::VaultIdentity{std::move(path), std::move(bookmark)};
  };
  // With no vault active, an expected identity cannot match, even when it names the folder being
  // opened. The refusal has to come before any folder is created.
  Result<records::AppConfig> none_active = open(a, RequireExisting::No, identity(a));
  ASSERT_FALSE(none_active.ok());
  EXPECT_EQ(none_active.error(), kActiveVaultChanged);
  EXPECT_FALSE(fs::exists(a)) << "a refused open created the folder";

  ASSERT_TRUE(open(a).ok());
  struct Row {
    records::VaultIdentity expected;
    bool accepted;
  };
  // The accepted row must stay last: its open makes b active, and the refused rows are meant to be
  // compared with a as the active vault. Path and bookmark both count, so the right path with a
  // bookmark is refused too.
  for (const Row& row : {Row{identity(b), false}, Row{identity(a + "/"), false},
                         Row{identity(a, "bookmark"), false}, Row{identity(a), true}}) {
    Result<records::AppConfig> result = open(b, RequireExisting::No, row.expected);
    EXPECT_EQ(result.ok(), row.accepted) << row.expected.path;
    if (!row.accepted) {
      EXPECT_EQ(result.error(), kActiveVaultChanged);
    }
  }
  EXPECT_EQ(in_memory().active_vault, b);
}

// Having been chosen in the dialog does not help here: the vault must be saved, its folder must
// exist and its marker file must be there. Each missing condition has its own error, and nothing
// is recreated.
TEST_F(VaultLifecycleTest, RequireExistingRefusesWhatIsGone) {
  const std::string unsaved = choose(root_ / "unsaved");
  Result<records::AppConfig> not_saved = open(unsaved, RequireExisting::Yes);
  ASSERT_FALSE(not_saved.ok());
  EXPECT_EQ(not_saved.error(), kVaultNotSaved);

  const auto [gone, no_marker] = saved_then_made_unavailable();

  Result<records::AppConfig> unavailable = open(gone, RequireExisting::Yes);
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error(), kVaultFolderUnavailable);
  EXPECT_FALSE(fs::exists(gone)) << "the missing vault folder was recreated";

  Result<records::AppConfig> no_metadata = open(no_marker, RequireExisting::Yes);
  ASSERT_FALSE(no_metadata.ok());
  EXPECT_EQ(no_metadata.error(), kVaultMetadataUnavailable);
  EXPECT_FALSE(fs::exists(fs::path(no_marker) / ".orvelle" / "config.json"));
  // The last vault opened by the helper is still active, so the three refusals changed nothing.
  EXPECT_EQ(in_memory().active_vault, no_marker);
}

// The remembered vault readied at start-up: the page's opening finds its index and watcher and
// starts neither again.
TEST_F(VaultLifecycleTest, WarmedVaultIsOpenedWithItsIndexAndWatcher) {
  const std::string path = choose(root_ / "warm");
  ASSERT_TRUE(open(path).ok());
  // A later start: nothing open yet, the vault remembered in the settings.
  {
    // Dropping the index and the watchers leaves the settings in memory and on disk, which is the
    // state right after a start.
    auto index = state_.search_index.lock();
    (*index)->reset();
    auto watchers = state_.watchers.lock();
    (*watchers)->clear();
  }
  started_.clear();
  const std::string settings_before = read_file(settings_file());

  // The handle is held to the end, so the later comparison with the active index is between two
  // living objects and cannot match by a reused address.
  app::IndexHandle warm = warm_remembered_vault(state_, hooks_.start_watcher, path);
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(started_, std::vector<std::string>{path});
  EXPECT_EQ(watched(), std::set<std::string>{path});
  EXPECT_EQ(read_file(settings_file()), settings_before) << "warming wrote the settings";

  ASSERT_TRUE(open(path, RequireExisting::Yes).ok());
  EXPECT_EQ(active_index(), warm) << "the opening opened a second index";
  EXPECT_EQ(started_, std::vector<std::string>{path}) << "the opening started a second watcher";
}

// A vault that the page could not open either is left alone: no index, no watcher, no folder.
TEST_F(VaultLifecycleTest, WarmingLeavesUnavailableVaultsAlone) {
  const auto [gone, no_marker] = saved_then_made_unavailable();
  const fs::path unsaved = root_ / "unsaved";
  fs::create_directories(unsaved / ".orvelle");
  // With folder and marker in place, the missing settings entry is the only reason left to refuse
  // this one.
  write_file(unsaved / ".orvelle" / "config.json", "{}");
  {
    // The helper's two opens registered watchers. They are cleared so that an empty map at the end
    // speaks for the warming alone.
    auto watchers = state_.watchers.lock();
    (*watchers)->clear();
  }
  started_.clear();
  for (const std::string& path : {gone, no_marker, unsaved.string(), std::string("relative")}) {
    EXPECT_EQ(warm_remembered_vault(state_, hooks_.start_watcher, path), nullptr) << path;
  }
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(watched().empty());
  EXPECT_FALSE(fs::exists(gone)) << "warming recreated a missing vault";
  EXPECT_FALSE(fs::exists(fs::path(no_marker) / ".orvelle" / "config.json"));
}

// The relative path was not chosen either, yet the error is about the absolute path, so that check
// comes first.
TEST_F(VaultLifecycleTest, RefusesRelativeAndUnchosenFolders) {
  Result<records::AppConfig> relative = open("relative/notes");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), kChooseAbsoluteVaultPath);

  const fs::path home_like = root_ / "home";
  // The folder exists, so the refusal can only come from its not having been chosen. Nothing may
  // be written into it or to the settings.
  fs::create_directories(home_like);
  Result<records::AppConfig> unchosen = open(home_like.string());
  ASSERT_FALSE(unchosen.ok());
  EXPECT_EQ(unchosen.error(), kVaultFolderNotChosen);
  EXPECT_FALSE(fs::exists(home_like / ".orvelle"));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(in_memory().active_vault);
}

TEST_F(VaultLifecycleTest, AFileIsNoVault) {
  const fs::path file = root_ / "file.txt";
  write_file(file, "text");
  Result<records::AppConfig> opened = open(choose(file));
  ASSERT_FALSE(opened.ok());
  // This is the system's own wording for the failure, passed on unchanged.
  EXPECT_EQ(opened.error(), "Not a directory");
  EXPECT_EQ(read_file(file), "text");
  EXPECT_TRUE(in_memory().vaults.empty());
}

TEST_F(VaultLifecycleTest, AFailedSettingsSaveLeavesTheOldVaultActive) {
  const std::string a = choose(root_ / "a");
  const std::string b = choose(root_ / "b");
  ASSERT_TRUE(open(a).ok());
  // Held so that the check after the failed switch can tell the same index from a reopened one.
  app::IndexHandle index_a = active_index();
  // A folder where the settings file should be: the atomic replace cannot succeed.
  fs::remove(settings_file());
  fs::create_directory(settings_file());

  Result<records::AppConfig> opened = open(b);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(in_memory().active_vault, a);
  EXPECT_EQ(in_memory().vaults.size(), 1u);
  EXPECT_EQ(active_index(), index_a);
  // The hidden folder is set up before the settings are saved and is not taken back on failure.
  // The new watcher is, so only a stays watched.
  EXPECT_TRUE(fs::is_regular_file(fs::path(b) / ".orvelle" / "config.json"));
  EXPECT_EQ(watched(), std::set<std::string>{a}) << "the new vault's watcher outlived the failure";
}

TEST_F(VaultLifecycleTest, SwitchingKeepsTheOldVaultWatchedAndLetsItsIndexGo) {
  const std::string a = choose(root_ / "a");
  const std::string b = choose(root_ / "b");
  ASSERT_TRUE(open(a).ok());
  // Weak on purpose: a handle kept here would itself hold the index open, and the wait below would
  // run out.
  std::weak_ptr<search::SearchIndex> index_a = active_index();
  ASSERT_TRUE(open(b).ok());
  // Its worker may still finish the refresh queued by the opening; then nothing holds it.
  EXPECT_TRUE(testing::eventually([&] { return index_a.expired(); }))
      << "the previous vault's index stayed open";
  EXPECT_EQ(watched(), (std::set<std::string>{a, b}));
  EXPECT_EQ(in_memory().active_vault, b);
}

// Starts with two saved and watched vaults. b_ is opened last and is therefore the active one,
// while a_ is the other vault in each test.
class ForgetVaultTest : public VaultLifecycleTest {
 protected:
  // The assertions need a function returning void, which a constructor is not. If one of them
  // fails here, the test body is skipped.
  void SetUp() override {
    a_ = choose(root_ / "a");
    b_ = choose(root_ / "b");
    ASSERT_TRUE(open(a_).ok());
    ASSERT_TRUE(open(b_).ok());
  }
  std::string a_;
  std::string b_;
};

TEST_F(ForgetVaultTest, RefusesWhileADetachedNoteWindowOfTheVaultIsOpen) {
  // Encodes just the slashes, so a b_ of /tmp/b becomes %2Ftmp%2Fb. The window must be recognised
  // from the decoded value.
  const std::string encoded = "/?note=%2Fx.md&vault=" + [&] {
    std::string out;
    for (char c : b_) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  }();
  // Only note-2 stands in the way of forgetting b_: the main window shows b_ but is no note
  // window, and note-1 belongs to a_.
  host_.set_windows({{"main", "orvelle://localhost/?vault=" + b_},
                     {"note-1", "orvelle://localhost/?vault=" + a_},
                     {"note-2", "orvelle://localhost" + encoded}});
  Status refused = remove_vault(state_, hooks_, b_, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), app::kDetachedNoteWindowsOpen);
  EXPECT_EQ(in_memory().vaults.size(), 2u);

  // The same window does not stop forgetting another vault, nor does the main window.
  host_.set_windows(
      {{"main", "orvelle://localhost/?vault=" + a_}, {"note-2", "orvelle://localhost" + encoded}});
  ASSERT_TRUE(remove_vault(state_, hooks_, a_, std::nullopt).ok());
  EXPECT_EQ(in_memory().vaults.size(), 1u);
}

TEST_F(ForgetVaultTest, ForgettingTheActiveVaultLeavesNoneActive) {
  // Forgetting must release the index, so the test keeps no handle. The wait further down allows
  // for a worker that still holds it briefly.
  std::weak_ptr<search::SearchIndex> index_b = active_index();
  ASSERT_TRUE(remove_vault(state_, hooks_, b_, std::nullopt).ok());
  records::AppConfig config = in_memory();
  EXPECT_FALSE(config.active_vault);
  ASSERT_EQ(config.vaults.size(), 1u);
  EXPECT_EQ(config.vaults[0].path, a_);
  EXPECT_EQ(active_index(), nullptr);
  EXPECT_TRUE(testing::eventually([&] { return index_b.expired(); }));
  EXPECT_EQ(watched(), std::set<std::string>{a_});
  EXPECT_FALSE(on_disk().active_vault);
  // Forgetting drops the settings entry, the index and the watcher, but leaves the vault's files
  // on disk.
  EXPECT_TRUE(fs::is_regular_file(fs::path(b_) / ".orvelle" / "config.json"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(b_) / ".orvelle" / "state.json"));
}

// The active index must be the very same object, not a reopened one. Only the watcher of the
// forgotten vault goes.
TEST_F(ForgetVaultTest, ForgettingAnotherVaultKeepsTheActiveOne) {
  app::IndexHandle index_b = active_index();
  ASSERT_TRUE(remove_vault(state_, hooks_, a_, std::nullopt).ok());
  EXPECT_EQ(in_memory().active_vault, b_);
  EXPECT_EQ(active_index(), index_b);
  EXPECT_EQ(watched(), std::set<std::string>{b_});
}

TEST_F(ForgetVaultTest, AnUnknownPathChangesNothingAndWritesNothing) {
  // With the file gone, any save would bring it back, which makes a needless write visible.
  fs::remove(settings_file());
  ASSERT_TRUE(remove_vault(state_, hooks_, root_.string() + "/other", std::nullopt).ok());
  // The path is saved but without this bookmark. Both parts have to match an entry, and finding
  // none is a success, not an error.
  ASSERT_TRUE(remove_vault(state_, hooks_, a_, std::string("no-such-bookmark")).ok());
  EXPECT_FALSE(fs::exists(settings_file())) << "the settings were written for nothing";
  EXPECT_EQ(in_memory().vaults.size(), 2u);
}

TEST_F(ForgetVaultTest, EveryEntryOfThePathGoes) {
  // Adds a second entry for a_, giving 2 + 1 = 3. One call has to remove both and leave only b_.
  save_vault(a_);
  ASSERT_EQ(in_memory().vaults.size(), 3u);
  ASSERT_TRUE(remove_vault(state_, hooks_, a_, std::nullopt).ok());
  ASSERT_EQ(in_memory().vaults.size(), 1u);
  EXPECT_EQ(in_memory().vaults[0].path, b_);
}

TEST_F(ForgetVaultTest, AFailedSaveKeepsTheVault) {
  // A folder in the file's place makes the save fail. The settings in memory and the active index
  // must then stay as they were.
  fs::remove(settings_file());
  fs::create_directory(settings_file());
  Status failed = remove_vault(state_, hooks_, b_, std::nullopt);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(in_memory().active_vault, b_);
  EXPECT_EQ(in_memory().vaults.size(), 2u);
  EXPECT_NE(active_index(), nullptr);
}

// Even a known bookmark ends in a refusal, but the errors show the order: "b1" with a wrong
// expected vault reports the changed active vault, so that check precedes the platform refusal,
// and an unknown bookmark is reported as not saved.
TEST_F(VaultLifecycleTest, ExternalFoldersAlwaysRefuseAfterTheExpectedCheck) {
  {
    auto config = state_.config.lock();
    records::VaultConfig entry;
    entry.path = "/bookmarked";
    entry.name = "b";
    entry.bookmark_id = "b1";
    (*config)->vaults.push_back(entry);
  }
  Status known = restore_external_vault(state_, "b1", std::nullopt);
  EXPECT_EQ(known.error(), kFilesFoldersIosOnly);
  Status unknown = restore_external_vault(state_, "b2", std::nullopt);
  EXPECT_EQ(unknown.error(), kVaultNotSaved);
  Status mismatch =
      restore_external_vault(state_, "b1", records::VaultIdentity{"/elsewhere", std::nullopt});
  EXPECT_EQ(mismatch.error(), kActiveVaultChanged);

  Reply chosen = call("choose_external_vault");
  EXPECT_FALSE(chosen.ok);
  EXPECT_EQ(chosen.text, kFilesFoldersIosOnly);
}

// Through the bridge: the answer is the settings record in the form of get_app_config.
TEST_F(VaultLifecycleTest, OpenVaultCommandAnswersTheSavedSettings) {
  // The command does not receive hooks_, so choose() would have no effect here. Permission comes
  // from the global file scope instead, and the recursive depth covers the folder "v", which does
  // not exist yet.
  platform::FileScope::global().allow_directory(root_ / "bridge",
                                                platform::FileScope::Depth::Recursive);
  const std::string path = (root_ / "bridge" / "v").string();
  // Null for the two optional arguments must be accepted and act like leaving them out.
  Reply opened =
      call("open_vault", {{"path", path}, {"requireExisting", nullptr}, {"expected", nullptr}});
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.json()["active_vault"], path);
  EXPECT_EQ(opened.json()["vaults"][0]["path"], path);
  Reply forgotten = call("remove_vault", {{"path", path}, {"bookmarkId", nullptr}});
  ASSERT_TRUE(forgotten.ok) << forgotten.text;
  // A command without a result answers with the JSON text null.
  EXPECT_EQ(forgotten.text, "null");
  // The required argument is missing, and the message must name it in backquotes.
  Reply bad = call("open_vault", {{"requireExisting", true}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("`path`"), std::string::npos) << bad.text;
}

}  // namespace
}  // namespace orvelle::commands
