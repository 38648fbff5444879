// Known vaults, the index cache with its weak references, the watcher registry and the test for
// a vault's detached note windows.
#include "app/vault_guard.h"

#include <thread>

#include "commands/vault_command_fixture.h"
#include "search/close_signal.h"
#include "search/search_index.h"

namespace orvelle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two known vaults stand ready for each test: vault_ is active, other_ is only saved in the
// settings. The tests call the guard functions directly on state_, whose settings, index cache and
// watcher map each sit behind their own lock, so a test closes the scope of a lock before calling
// a function that needs it.
class VaultGuardTest : public commands::testing::VaultCommandTest {
 protected:
  VaultGuardTest() : other_(root_ / "other") {
    fs::create_directories(other_);
    activate(vault_);
    save_vault(other_);
  }
  fs::path other_;
};

// Paths are compared as plain strings, with no normalising: a trailing slash, another case or a
// doubled slash makes an unknown vault, and so does the empty path.
TEST_F(VaultGuardTest, KnownVaultsMatchByteForByte) {
  struct Row {
    std::string path;
    bool known;
  };
  const std::string v = vault_.string();
  for (const Row& row : {Row{v, true}, Row{other_.string(), true}, Row{v + "/", false},
                         Row{root_.string() + "/VAULT", false},
                         Row{root_.string() + "//vault", false}, Row{"", false}}) {
    Status status = ensure_known_vault(state_, row.path);
    EXPECT_EQ(status.ok(), row.known) << row.path;
    if (!row.known) {
      EXPECT_EQ(status.error(), kUnknownVault);
    }
  }
}

// A null handle in an ok result means a known vault with no index open. It differs from the error
// for an unknown path, so callers must check both.
TEST_F(VaultGuardTest, TheActiveVaultWithoutAnOpenIndexHasNone) {
  Result<IndexHandle> index = search_index_for_vault(state_, vault_.string());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(*index, nullptr);
  EXPECT_EQ(require_active_search_index(state_).error(), search::kSearchIndexNotInitialized);
  EXPECT_EQ(search_index_for_vault(state_, "/nowhere").error(), kUnknownVault);
}

TEST_F(VaultGuardTest, ASavedVaultsIndexIsSharedWhileHeldAndReopenedAfter) {
  Result<IndexHandle> first = search_index_for_vault(state_, other_.string());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(*first, nullptr);
  Result<IndexHandle> second = search_index_for_vault(state_, other_.string());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());

  // Taken while a handle is still held, because the index cannot be asked once both handles are
  // gone. The check below does not wait: releasing the last handle must already have raised the
  // signal.
  std::shared_ptr<search::CloseSignal> closed = (*first)->close_signal();
  *first = nullptr;
  *second = nullptr;
  EXPECT_TRUE(closed->raised()) << "the cache kept the index open";
  Result<IndexHandle> reopened = search_index_for_vault(state_, other_.string());
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_FALSE((*reopened)->close_signal()->raised());
}

TEST_F(VaultGuardTest, ReopeningWaitsUntilTheOldIndexHasClosed) {
  auto closing = std::make_shared<search::CloseSignal>();
  {
    // An expired reference with an unraised signal is what the cache holds when the last handle is
    // gone but the index is still closing.
    auto cache = state_.search_indexes.lock();
    (**cache)[other_.string()] = IndexCacheEntry{std::weak_ptr<search::SearchIndex>(), closing};
  }
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    Result<IndexHandle> index = open_vault_search_index(state_, other_.string());
    EXPECT_TRUE(index.ok());
    opened = true;
  });
  // A slow thread start cannot fail this check, since opened then simply stays false.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(opened) << "a second writer opened while the old index was still closing";
  closing->raise_after([] {});
  opener.join();
  EXPECT_TRUE(opened);
}

TEST_F(VaultGuardTest, OneWatcherPerPathAndPruningKeepsTheActiveVault) {
  int started = 0;
  // The starter hands back a null watcher, and the repeated call for vault_ must still not start
  // another: the entry for the path counts, not the pointer. Three calls over two paths give 2.
  WatcherStarter start = [&](const std::string&) -> Result<std::shared_ptr<watcher::VaultWatcher>> {
    ++started;
    return std::shared_ptr<watcher::VaultWatcher>();
  };
  ASSERT_TRUE(ensure_vault_watcher(state_, vault_.string(), start).ok());
  ASSERT_TRUE(ensure_vault_watcher(state_, vault_.string(), start).ok());
  ASSERT_TRUE(ensure_vault_watcher(state_, other_.string(), start).ok());
  EXPECT_EQ(started, 2);

  WatcherStarter failing =
      [](const std::string&) -> Result<std::shared_ptr<watcher::VaultWatcher>> {
    return make_error("No space left on device");
  };
  EXPECT_EQ(ensure_vault_watcher(state_, "/third", failing).error(), "No space left on device");

  // The active vault is no longer among the saved ones, the other one is forgotten.
  {
    // Only the saved list is emptied. active_vault stays set, and that alone keeps the entry of
    // vault_ through the pruning.
    auto config = state_.config.lock();
    (*config)->vaults.clear();
  }
  ASSERT_TRUE(prune_vault_watchers(state_).ok());
  auto watchers = state_.watchers.lock();
  ASSERT_EQ((*watchers)->size(), 1u);
  EXPECT_EQ((*watchers)->begin()->first, vault_.string());
}

TEST(NoteWindowOfVault, Table) {
  struct Row {
    std::string label;
    std::string url;
    bool matches;
  };
  const std::string v = "/home/me/My Notes";
  // The label must begin with "note-" and a decoded vault parameter must equal v exactly. Both %20
  // and + stand for a space, a fragment is ignored, and an earlier vault=other does not hide a
  // later match.
  for (const Row& row : {
           Row{"note-1", "orvelle://localhost/?note=a&vault=%2Fhome%2Fme%2FMy%20Notes", true},
           Row{"note-1", "orvelle://localhost/?vault=/home/me/My+Notes#top", true},
           Row{"note-1", "orvelle://localhost/?vault=other&vault=/home/me/My%20Notes", true},
           Row{"note-", "orvelle://localhost/?vault=/home/me/My%20Notes", true},
           Row{"main", "orvelle://localhost/?vault=/home/me/My%20Notes", false},
           Row{"note", "orvelle://localhost/?vault=/home/me/My%20Notes", false},
           Row{"note-1", "orvelle://localhost/?vault=/home/me/My%20Notes/", false},
           Row{"note-1", "orvelle://localhost/?vaults=/home/me/My%20Notes", false},
           Row{"note-1", "orvelle://localhost/index.html", false},
       }) {
    EXPECT_EQ(is_note_window_of_vault(row.label, row.url, v), row.matches)
        << row.label << " " << row.url;
  }
}

}  // namespace
}  // namespace orvelle::app
