/*
 * Checks the two steps between a raw file system event and the reported payload.
 * classify_watch_event sorts an event's paths into a batch holding one kind per path, and
 * handle_vault_fs_change then turns a path and kind into a payload, corrected by what is on disk.
 * Both consult the disk, so their tests use real temporary folders. The location rules are tested
 * on paths alone.
 */
#include "search/watcher/watch_batch.h"

#include <gtest/gtest.h>

#include "search/search_test_support.h"
#include "search/watcher/file_changed.h"

namespace orvelle::watcher {
namespace {

namespace fs = std::filesystem;
using records::FileEventType;
using search::testing::TempDir;
using search::testing::write_file;

class Classify : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = temp_.path() / "vault";
    fs::create_directories(vault_ / "folder.md");  // a folder with the note extension
    fs::create_directories(vault_ / "sub");
    write_file(vault_ / "note.md", "text");
    write_file(vault_ / "image.png", "png");
  }
  // Starts from an empty batch each time, so the result shows the effect of a single event. The
  // merging test passes its own batch instead.
  WatchBatch run(EventKind kind, EventDetail detail, std::vector<fs::path> paths) {
    WatchBatch batch;
    classify_watch_event(WatchEvent{kind, detail, std::move(paths)}, vault_, batch);
    return batch;
  }
  TempDir temp_;
  fs::path vault_;
};

TEST_F(Classify, TakesNotesFoldersAndVanishedPaths) {
  // With detail Any, the event does not say whether a path is a file or a folder, so the disk
  // decides. image.png exists as a plain file without the note extension and is dropped, while
  // gone.png no longer exists and might have been a folder, so it is kept.
  const auto batch = run(EventKind::Create, EventDetail::Any,
                         {vault_ / "note.md", vault_ / "sub", vault_ / "image.png",
                          vault_ / "gone.png", vault_ / "folder.md"});
  EXPECT_EQ(batch, (WatchBatch{{vault_ / "note.md", FileEventType::Create},
                               {vault_ / "sub", FileEventType::Create},
                               {vault_ / "gone.png", FileEventType::Create},
                               {vault_ / "folder.md", FileEventType::Create}}));
}

TEST_F(Classify, FileSubKindDoesNotProbe) {
  // The detail already says that this is a file, so the extension alone decides: gone.png is
  // dropped and gone.md is kept, though neither exists.
  EXPECT_TRUE(run(EventKind::Remove, EventDetail::File, {vault_ / "gone.png"}).empty());
  EXPECT_EQ(run(EventKind::Remove, EventDetail::File, {vault_ / "gone.md"}).size(), 1u);
  // A data change of a vanished non-note is not a rename: no probing either.
  EXPECT_TRUE(run(EventKind::Modify, EventDetail::Data, {vault_ / "gone.png"}).empty());
}

TEST_F(Classify, RenamesGiveRemoveForTheOldNameAndModifyForTheNew) {
  EXPECT_EQ(
      run(EventKind::Modify, EventDetail::RenameBoth, {vault_ / "old.md", vault_ / "note.md"}),
      (WatchBatch{{vault_ / "old.md", FileEventType::Remove},
                  {vault_ / "note.md", FileEventType::Modify}}));
  EXPECT_EQ(run(EventKind::Modify, EventDetail::RenameFrom, {vault_ / "old.md"}),
            (WatchBatch{{vault_ / "old.md", FileEventType::Remove}}));
  EXPECT_EQ(run(EventKind::Modify, EventDetail::RenameTo, {vault_ / "note.md"}),
            (WatchBatch{{vault_ / "note.md", FileEventType::Modify}}));
}

TEST_F(Classify, IgnoresAccessAndUnknownKinds) {
  // The note exists and would be taken for a create, so the empty batch is due to the event kind
  // alone.
  EXPECT_TRUE(run(EventKind::Access, EventDetail::Any, {vault_ / "note.md"}).empty());
  EXPECT_TRUE(run(EventKind::Other, EventDetail::Any, {vault_ / "note.md"}).empty());
}

TEST_F(Classify, LaterKindReplacesEarlierOne) {
  WatchBatch batch;
  // Both calls share one batch. It is keyed by path, so x.md keeps a single entry that goes from
  // Create to Remove.
  classify_watch_event(WatchEvent{EventKind::Create, EventDetail::Any, {vault_ / "x.md"}}, vault_,
                       batch);
  classify_watch_event(WatchEvent{EventKind::Remove, EventDetail::Any, {vault_ / "x.md"}}, vault_,
                       batch);
  EXPECT_EQ(batch, (WatchBatch{{vault_ / "x.md", FileEventType::Remove}}));
}

// One row of the table below: a path joined to the vault folder, and whether a change there should
// be reported.
struct LocationCase {
  const char* relative;
  bool reported;
};

class ReportedLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ReportedLocation, FollowsTheIgnoredNames) {
  const fs::path vault = "/home/u/Notes";
  EXPECT_EQ(is_reported_location(vault / GetParam().relative, vault), GetParam().reported)
      << GetParam().relative;
}

// Ignored names count at any depth, as in x/_resources/a.md, and are compared case-sensitively, so
// Assets is reported while assets is not. A "./" step is harmless, but "../Notes/a.md" is refused
// although it leads back into the vault.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportedLocation,
    ::testing::Values(LocationCase{"a.md", true}, LocationCase{"deep/er/a.md", true},
                      LocationCase{"./a.md", true}, LocationCase{".orvelle/trash/a.md", false},
                      LocationCase{".git/a.md", false}, LocationCase{"assets/a.md", false},
                      LocationCase{"x/_resources/a.md", false},
                      LocationCase{"node_modules/a.md", false},
                      LocationCase{".orvelle-save-abc123", false},
                      LocationCase{"../Notes/a.md", false}, LocationCase{"Assets/a.md", true}));

TEST(ReportedLocationPrefix, ComparesWholeComponents) {
  // Notes2 begins with the text "Notes" but is a different component, so a plain string prefix
  // test would wrongly accept it.
  EXPECT_FALSE(is_reported_location("/home/u/Notes2/a.md", "/home/u/Notes"));
  // The trailing slash gives the vault path an empty last component, which must not count as a
  // mismatch.
  EXPECT_TRUE(is_reported_location("/home/u/Notes/a.md", "/home/u/Notes/"));
  EXPECT_FALSE(is_reported_location("/elsewhere/a.md", "/home/u/Notes"));
}

TEST(FileChangedPayload, CorrectsTheKindByWhatIsOnDisk) {
  TempDir temp;
  const fs::path note = temp.path() / "n.md";
  write_file(note, "---\ntitle: Hello\n---\nBody text\n");
  // Passes Remove for a file that exists, as when a note is deleted and written again before the
  // batch is handled; the result becomes Modify and carries the note.
  auto existing = handle_vault_fs_change(note, FileEventType::Remove, temp.str());
  EXPECT_EQ(existing.event_type, FileEventType::Modify);  // exists again
  // Stops the test here when there is no note, since the lines below dereference the optional.
  ASSERT_TRUE(existing.note.has_value());
  EXPECT_EQ(existing.note->meta.title, "Hello");
  EXPECT_EQ(existing.note->relative_path, "n.md");
  EXPECT_EQ(existing.vault_path, temp.str());
  EXPECT_EQ(existing.path, note.string());

  auto created = handle_vault_fs_change(note, FileEventType::Create, temp.str());
  // Create agrees with a file that exists, so it is kept and not turned into Modify.
  EXPECT_EQ(created.event_type, FileEventType::Create);

  // The reverse correction: nothing exists at this path, so Create becomes Remove and there is no
  // note to attach.
  auto gone = handle_vault_fs_change(temp.path() / "gone.md", FileEventType::Create, temp.str());
  EXPECT_EQ(gone.event_type, FileEventType::Remove);
  EXPECT_FALSE(gone.note.has_value());

  // A folder may bear the note extension. It exists, so Modify stands, but it must not be read as
  // a note.
  fs::create_directories(temp.path() / "dir.md");
  auto folder = handle_vault_fs_change(temp.path() / "dir.md", FileEventType::Modify, temp.str());
  EXPECT_EQ(folder.event_type, FileEventType::Modify);
  EXPECT_FALSE(folder.note.has_value());
}

}  // namespace
}  // namespace orvelle::watcher
