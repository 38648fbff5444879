/*
 * Runs a real watcher over a temporary vault and checks what it reports to a fake host that keeps
 * each emitted event. A test calls start(), changes files on disk and then polls the host with
 * eventually, because the reports arrive while the test thread goes on. To show that something was
 * not reported, it first calls settle(), which waits until a later marker note has come through.
 * The host's switches for maintenance, vault knowledge and the write lock let a test hold a batch
 * back and then let it go. Preparation that must not show up as events belongs before start().
 */
#include "search/watcher/vault_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "records/search.h"
#include "search/search_test_support.h"
#include "vault/note_list_cache.h"

namespace orvelle::watcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using search::testing::eventually;
using search::testing::TempDir;
using search::testing::write_file;

// The application state as far as the watcher sees it, recording every event it is given.
class FakeHost : public WatcherHost, public base::EventSink {
 public:
  // Goes to the shared lock member, so a test that holds that lock itself makes the watcher wait
  // here.
  base::VaultLock::Guard acquire_write_lock() override { return lock->acquire(); }
  bool maintenance_running() override {
    // Counted on each call, whatever the answer, so a rising count shows that the watcher is still
    // retrying a held batch.
    ++attempts;
    return maintenance.load();
  }
  Status ensure_known_vault(const std::string&) override {
    if (!known.load()) return make_error("Unknown vault");
    return {};
  }
  // Succeeds with a null pointer until set_index is called, so most tests run the watcher without
  // an index.
  Result<std::shared_ptr<search::SearchIndex>> search_index_for_vault(const std::string&) override {
    std::lock_guard guard(mutex_);
    return index;
  }
  base::EventSink& events() override { return *this; }
  void emit(std::string_view event, std::string payload) override {
    // One lock covers all three appends, so the same position in each list describes the same
    // event.
    std::lock_guard guard(mutex_);
    names_.emplace_back(event);
    raw_.push_back(payload);
    received_.push_back(json::parse(payload));
  }

  std::vector<json> received() {
    // Returns a copy, so a caller can walk the events without the lock while more arrive.
    std::lock_guard guard(mutex_);
    return received_;
  }
  std::vector<std::string> raw() {
    std::lock_guard guard(mutex_);
    return raw_;
  }
  std::vector<std::string> names() {
    std::lock_guard guard(mutex_);
    return names_;
  }
  void set_index(std::shared_ptr<search::SearchIndex> value) {
    std::lock_guard guard(mutex_);
    index = std::move(value);
  }

  // The events for `path`, in arrival order.
  std::vector<json> for_path(const fs::path& path) {
    // Takes no lock here: received() locks the mutex itself, and std::mutex must not be locked
    // twice by one thread. The lookup on a const event requires the "path" key to exist.
    std::vector<json> found;
    for (const json& event : received()) {
      if (event["path"] == path.string()) found.push_back(event);
    }
    return found;
  }

  // A new file is reported as created or, when its content arrived in the same batch, as
  // modified: the later kind replaces the earlier one.
  bool saw_present(const fs::path& path) { return saw(path, "create") || saw(path, "modify"); }

  // Looks through the whole history and not just the latest event, so it stays true once the kind
  // has been seen for that exact path.
  bool saw(const fs::path& path, std::string_view type) {
    for (const json& event : for_path(path)) {
      if (event["event_type"] == type) return true;
    }
    return false;
  }

  std::shared_ptr<base::VaultLock> lock = base::VaultLock::create();
  // Atomic because a test flips or reads these while the watcher is calling the host.
  std::atomic<bool> maintenance{false};
  std::atomic<bool> known{true};
  std::atomic<int> attempts{0};

 private:
  std::mutex mutex_;
  std::shared_ptr<search::SearchIndex> index;
  std::vector<std::string> names_;
  std::vector<std::string> raw_;
  std::vector<json> received_;
};

class VaultWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = temp_.path() / "vault";
    fs::create_directories(vault_ / "notes");
    // Written before any test calls start(), so the note is part of the vault the watcher finds.
    // The preview and index tests rely on its title and its body "first text".
    write_file(vault_ / "notes" / "existing.md", "---\ntitle: Existing\n---\nfirst text\n");
    fs::create_directories(vault_ / ".orvelle");
    fs::create_directories(vault_ / "assets");
    host_ = std::make_shared<FakeHost>();
  }

  void start() {
    auto started = start_vault_watcher(host_, vault_.string());
    // A failed assertion leaves only this helper, not the calling test, and watcher_ then stays
    // null.
    ASSERT_TRUE(started.ok()) << started.error();
    watcher_ = std::move(started.value());
  }

  // Writes a note elsewhere and waits for its event, so every change made before it has been
  // handled; what has not been reported by then is not going to be.
  void settle() {
    // The counter gives each call a new name, marker-0.md, then marker-1.md. A reused name would
    // already have an event from the earlier call, and the wait would end at once.
    const fs::path marker = vault_ / ("marker-" + std::to_string(markers_++) + ".md");
    write_file(marker, "marker");
    ASSERT_TRUE(eventually([&] { return !host_->for_path(marker).empty(); }));
  }

  TempDir temp_;
  fs::path vault_;
  std::shared_ptr<FakeHost> host_;
  // Members are destroyed in reverse order, so the watcher goes before the host reference and the
  // temporary folder declared above it.
  std::unique_ptr<VaultWatcher> watcher_;
  int markers_ = 0;
};

TEST_F(VaultWatcherTest, OutsideWriteIsReportedWithTheNoteRow) {
  start();
  const fs::path note = vault_ / "notes" / "existing.md";
  write_file(note, "---\ntitle: Existing\n---\nchanged text\n");
  // A writer descheduled between truncating and writing gets the empty file reported first;
  // the report that follows its write is the one to read.
  auto reported_text = [&] {
    const auto events = host_->for_path(note);
    return !events.empty() && events.back()["event_type"] == "modify" &&
           events.back()["note"]["preview"] == "changed text";
  };
  ASSERT_TRUE(eventually(reported_text));
  const json event = host_->for_path(note).back();
  EXPECT_EQ(event["vault_path"], vault_.string());
  EXPECT_EQ(event["note"]["meta"]["title"], "Existing");
  EXPECT_EQ(event["note"]["relative_path"], "notes/existing.md");
  EXPECT_EQ(host_->names().front(), "file-changed");
  // Keys in the order the interface documents.
  const std::string raw = host_->raw().back();
  EXPECT_LT(raw.find("\"vault_path\""), raw.find("\"event_type\""));
  EXPECT_LT(raw.find("\"event_type\""), raw.find("\"path\""));
  EXPECT_LT(raw.find("\"path\""), raw.find("\"note\""));
}

TEST_F(VaultWatcherTest, AChangedNoteLeavesTheCatalogue) {
  vault::NoteListCache& catalogue = vault::note_catalogue();
  const fs::path note = vault_ / "notes" / "existing.md";
  const fs::path other = vault_ / "notes" / "other.md";
  write_file(other, "---\ntitle: Other\n---\nuntouched\n");
  // Rows are kept only for files whose change time lies a few seconds back.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  // Fills the catalogue before the watcher starts: existing.md and other.md give two rows.
  ASSERT_TRUE(catalogue.answer(vault_, std::nullopt).ok());
  ASSERT_EQ(catalogue.size(), 2u);
  start();
  write_file(note, "---\ntitle: Existing\n---\nchanged outside\n");
  ASSERT_TRUE(eventually([&] { return host_->saw(note, "modify"); }));
  // Read as soon as the event is seen, so the row must be dropped before the event goes out. Only
  // the changed note's row goes, 2 to 1; other.md keeps its own.
  EXPECT_EQ(catalogue.size(), 1u);
}

TEST_F(VaultWatcherTest, AtomicSaveReportsOnlyTheNote) {
  start();
  const fs::path note = vault_ / "notes" / "existing.md";
  const fs::path temp = vault_ / "notes" / ".orvelle-save-Ab12Cd";
  write_file(temp, "---\ntitle: Existing\n---\nsaved text\n");
  // The rename replaces an existing note, and the watcher is expected to call that a modify of the
  // note.
  fs::rename(temp, note);
  ASSERT_TRUE(eventually([&] { return host_->saw(note, "modify"); }));
  // Without this wait, an event for the temporary name could still be on its way when its absence
  // is checked.
  settle();
  EXPECT_TRUE(host_->for_path(temp).empty());
}

TEST_F(VaultWatcherTest, CreateDeleteAndRenameOfANote) {
  start();
  const fs::path created = vault_ / "notes" / "new.md";
  write_file(created, "new note");
  ASSERT_TRUE(eventually([&] { return host_->saw_present(created); }));
  EXPECT_FALSE(host_->for_path(created).front()["note"].is_null());

  const fs::path renamed = vault_ / "notes" / "renamed.md";
  fs::rename(created, renamed);
  // A rename shows up as two separate events, a remove for the old name and a modify for the new
  // one, so both are awaited before either is read.
  ASSERT_TRUE(
      eventually([&] { return host_->saw(renamed, "modify") && host_->saw(created, "remove"); }));
  EXPECT_TRUE(host_->for_path(created).back()["note"].is_null());
  EXPECT_FALSE(host_->for_path(renamed).back()["note"].is_null());

  fs::remove(renamed);
  ASSERT_TRUE(eventually([&] { return host_->saw(renamed, "remove"); }));
  EXPECT_TRUE(host_->for_path(renamed).back()["note"].is_null());
}

TEST_F(VaultWatcherTest, FolderRenameIsReportedAndItsNotesKeepBeingWatched) {
  start();
  const fs::path old_folder = vault_ / "notes";
  const fs::path new_folder = vault_ / "journal";
  fs::rename(old_folder, new_folder);
  ASSERT_TRUE(eventually(
      [&] { return host_->saw(old_folder, "remove") && host_->saw(new_folder, "modify"); }));
  const fs::path moved_note = new_folder / "existing.md";
  write_file(moved_note, "edited after the move");
  ASSERT_TRUE(eventually([&] { return host_->saw(moved_note, "modify"); }));
  // The rename is reported for the folder alone; the notes inside get no remove events under their
  // old paths.
  EXPECT_TRUE(host_->for_path(old_folder / "existing.md").empty());
}

TEST_F(VaultWatcherTest, NewFolderWithNotesIsScanned) {
  start();
  // Written at once after mkdir: some land before the new folder's watch exists.
  const fs::path folder = vault_ / "fresh" / "deeper";
  fs::create_directories(folder);
  for (int i = 0; i < 5; ++i) write_file(folder / ("n" + std::to_string(i) + ".md"), "text");
  for (int i = 0; i < 5; ++i) {
    const fs::path note = folder / ("n" + std::to_string(i) + ".md");
    // Accepts any kind of event, since a note may be found by scanning the new folder or through
    // its own change.
    EXPECT_TRUE(eventually([&] { return !host_->for_path(note).empty(); })) << note;
  }
  EXPECT_FALSE(host_->for_path(vault_ / "fresh").empty());
}

TEST_F(VaultWatcherTest, FolderMovedInFromOutsideIsScanned) {
  start();
  const fs::path outside = temp_.path() / "elsewhere";
  write_file(outside / "sub" / "carried.md", "carried");
  // Both places lie under the same temporary folder, so this is a plain rename and the notes
  // inside are never written within the vault.
  fs::rename(outside, vault_ / "arrived");
  const fs::path carried = vault_ / "arrived" / "sub" / "carried.md";
  ASSERT_TRUE(eventually([&] { return !host_->for_path(carried).empty(); }));
  // The first note could be found by a single scan; this later one shows that the nested folder is
  // being watched too.
  write_file(vault_ / "arrived" / "sub" / "later.md", "later");
  EXPECT_TRUE(eventually(
      [&] { return !host_->for_path(vault_ / "arrived" / "sub" / "later.md").empty(); }));
}

TEST_F(VaultWatcherTest, FolderMovedOutIsNoLongerWatched) {
  start();
  const fs::path outside = temp_.path() / "moved-out";
  fs::rename(vault_ / "notes", outside);
  ASSERT_TRUE(eventually([&] { return host_->saw(vault_ / "notes", "remove"); }));
  write_file(outside / "after.md", "outside now");
  settle();
  // A leftover watch on the moved folder could show in two ways: under the new outside path, or
  // under the old one as notes/after.md. Both are ruled out.
  for (const json& event : host_->received()) {
    EXPECT_EQ(std::string(event["path"]).find(outside.string()), std::string::npos);
    EXPECT_NE(event["path"], (vault_ / "notes" / "after.md").string());
  }
}

TEST_F(VaultWatcherTest, IgnoredPlacesAndOtherFilesStayQuiet) {
  start();
  write_file(vault_ / ".orvelle" / "state.json", "{}");
  write_file(vault_ / ".orvelle" / "trash" / "t.md", "trashed");
  write_file(vault_ / "assets" / "a.md", "asset note");
  write_file(vault_ / "image.png", "png");
  settle();
  // Runs before image.png is removed below, since that removal does produce an event for the path.
  for (const json& event : host_->received()) {
    const std::string path = event["path"];
    EXPECT_EQ(path.find("/.orvelle"), std::string::npos) << path;
    EXPECT_EQ(path.find("/assets"), std::string::npos) << path;
    EXPECT_NE(path, (vault_ / "image.png").string());
  }
  // The removal of a non-note file is reported.
  fs::remove(vault_ / "image.png");
  EXPECT_TRUE(eventually([&] { return host_->saw(vault_ / "image.png", "remove"); }));
}

TEST_F(VaultWatcherTest, MaintenanceHoldsTheBatchAndMergesKinds) {
  start();
  // Set before the write, so the batch holding these changes cannot go out early.
  host_->maintenance = true;
  const fs::path brief = vault_ / "brief.md";
  write_file(brief, "here for a moment");
  fs::remove(brief);
  // Let the held batch go through several retries, long after both events arrived.
  const int before = host_->attempts.load();
  ASSERT_TRUE(eventually([&] { return host_->attempts.load() >= before + 10; }));
  EXPECT_TRUE(host_->received().empty());
  host_->maintenance = false;
  ASSERT_TRUE(eventually([&] { return !host_->for_path(brief).empty(); }));
  settle();
  const auto events = host_->for_path(brief);
  // The creation and the removal both fell into the held batch, which keeps one kind per path, so
  // only the last one, remove, comes out.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "remove");
  EXPECT_TRUE(events[0]["note"].is_null());
}

TEST_F(VaultWatcherTest, BurstOfWritesBecomesOneReport) {
  start();
  const fs::path note = vault_ / "notes" / "existing.md";
  for (int i = 0; i < 20; ++i) write_file(note, "version " + std::to_string(i));
  ASSERT_TRUE(eventually([&] { return host_->saw(note, "modify"); }));
  settle();
  // One 50 ms window normally holds the whole burst, but a loaded machine can deschedule the
  // writer between writes and split it; the fault is one report per write.
  EXPECT_LE(host_->for_path(note).size(), 10u);
  // The last report must show the final write. A find result of 0 means that the preview begins
  // with "version 19".
  EXPECT_EQ(host_->for_path(note).back()["note"]["preview"].get<std::string>().find("version 19"),
            0u);
}

TEST_F(VaultWatcherTest, UnknownVaultKeepsItsChangesUntilKnownAgain) {
  start();
  host_->known = false;
  const fs::path note = vault_ / "kept.md";
  write_file(note, "kept");
  const int before = host_->attempts.load();
  // The refusal happens after the maintenance test, so attempts still count the retries.
  ASSERT_TRUE(eventually([&] { return host_->attempts.load() >= before + 5; }));
  // Five more attempts have passed by now, so the silence comes from the refusal and not from a
  // batch that is merely late.
  EXPECT_TRUE(host_->received().empty());
  host_->known = true;
  EXPECT_TRUE(eventually([&] { return host_->saw_present(note); }));
}

TEST_F(VaultWatcherTest, BatchWaitsForTheWriteLock) {
  start();
  auto held = host_->lock->acquire();
  const fs::path note = vault_ / "locked.md";
  write_file(note, "waiting");
  // A waiter on the lock proves that the batch has reached it, which makes the empty list below
  // meaningful.
  ASSERT_TRUE(eventually([&] { return host_->lock->waiting() > 0; }));
  EXPECT_TRUE(host_->received().empty());
  // Released by hand, because the guard would otherwise hold the lock until the test ends and the
  // note would not be reported.
  held.release();
  EXPECT_TRUE(eventually([&] { return host_->saw_present(note); }));
}

TEST_F(VaultWatcherTest, ChangesReachTheIndex) {
  fs::path cache = temp_.path() / "cache";
  auto opened = search::SearchIndex::open(vault_.string(), cache);
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto index = opened.value();
  ASSERT_TRUE(index->queue_index_refresh(vault_.string()).ok());
  // The first indexing must be finished before watching starts, so that later changes in the hits
  // come from the watcher's updates.
  index->wait_until_idle();
  host_->set_index(index);
  start();
  auto total = [&](std::string_view word) {
    auto answer = index->query(word, 10, 0);
    // A failed query counts as zero hits, so a poll waiting for one hit simply tries again.
    return answer.ok() ? answer->total : 0;
  };
  write_file(vault_ / "notes" / "outside.md", "outsideword written by another program");
  EXPECT_TRUE(eventually([&] { return total("outsideword") == 1; }));
  fs::remove(vault_ / "notes" / "existing.md");
  // "first" occurs in the body of existing.md, so its hits fall to zero once the removed note
  // leaves the index.
  EXPECT_TRUE(eventually([&] { return total("first") == 0; }));
  // A folder change queues a refresh of the whole vault.
  fs::rename(vault_ / "notes", vault_ / "renamed");
  EXPECT_TRUE(eventually([&] {
    auto answer = index->query("outsideword", 10, 0);
    // Exactly one result at the new path means that the row for notes/outside.md was replaced and
    // not merely joined by a second one.
    return answer.ok() && answer->results.size() == 1 &&
           answer->results[0].path == (vault_ / "renamed" / "outside.md").string();
  }));
}

TEST_F(VaultWatcherTest, DroppedWatcherReportsNothingMore) {
  start();
  watcher_.reset();
  write_file(vault_ / "after-drop.md", "unseen");
  // A fixed wait, because settle() needs a running watcher and there is no event left to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(host_->received().empty());
}

TEST(VaultWatcherStart, MissingFolderFailsWithTheSystemText) {
  auto started = start_vault_watcher(std::make_shared<FakeHost>(), "/nonexistent/vault/folder");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("No such file"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace orvelle::watcher
