// search_notes and reindex on a real index of a temporary vault.
#include <thread>

#include "app/vault_guard.h"
#include "commands/vault_command_fixture.h"
#include "search/search_index.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::Reply;

// Puts a real index into the slot the commands use and keeps a second reference for waiting on it.
// The destructor lets queued work finish while the vault folder still exists, and `index_` is
// released before the base class clears the slot.
class SearchCommandsTest : public testing::VaultCommandTest {
 protected:
  SearchCommandsTest() {
    activate(vault_);
    Result<app::IndexHandle> opened = search::SearchIndex::open(vault_.string());
    // gtest's ASSERT macros return from the function, which a constructor does not allow. A failed
    // open is therefore only recorded here, and each test checks `index_` before using it.
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (opened.ok()) index_ = *opened;
    auto slot = state_.search_index.lock();
    **slot = index_;
  }
  ~SearchCommandsTest() override {
    if (index_) index_->wait_until_idle();
  }
  app::IndexHandle index_;
};

TEST_F(SearchCommandsTest, ANewNoteIsQueuedAndFound) {
  ASSERT_NE(index_, nullptr);
  Reply created =
      call("create_note",
           {{"vaultPath", vault_.string()}, {"notebookRelative", nullptr}, {"title", "Zebracorn"}});
  ASSERT_TRUE(created.ok) << created.text;
  // The command only queues the note, so a search sent right away could miss it.
  index_->wait_until_idle();
  Reply found = call("search_notes", {{"query", "zebracorn"}});
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_EQ(found.json()["total"], 1);
  EXPECT_EQ(found.json()["results"].size(), 1u);
}

// The notes are written straight to disk, past the commands, so reindex has to pick them up. With
// 25 matches the default page holds 20, and offset 20 leaves 5; `total` counts all matches, not
// the page. A null limit and an absent one both give the default.
TEST_F(SearchCommandsTest, DefaultPageAndRebuild) {
  ASSERT_NE(index_, nullptr);
  for (int i = 0; i < 25; ++i) {
    write_note("n" + std::to_string(i) + ".md", "# Common\n\nquokka " + std::to_string(i));
  }
  ASSERT_TRUE(call("reindex").ok);
  Reply page = call("search_notes", {{"query", "quokka"}, {"limit", nullptr}, {"offset", nullptr}});
  ASSERT_TRUE(page.ok) << page.text;
  EXPECT_EQ(page.json()["total"], 25);
  EXPECT_EQ(page.json()["results"].size(), 20u);
  Reply rest = call("search_notes", {{"query", "quokka"}, {"offset", 20}});
  EXPECT_EQ(rest.json()["results"].size(), 5u);
}

TEST_F(SearchCommandsTest, ADeletedNoteLeavesTheIndex) {
  ASSERT_NE(index_, nullptr);
  fs::path note = write_note("gone.md", "# Gone\n\nplatypus");
  ASSERT_TRUE(call("reindex").ok);
  // Proves the note was indexed; without this, the zero awaited below could be reached with no
  // removal at all.
  ASSERT_EQ(call("search_notes", {{"query", "platypus"}}).json()["total"], 1);
  ASSERT_TRUE(call("delete_note", {{"vaultPath", vault_.string()}, {"path", note.string()}}).ok);
  // The removal commits on a thread of its own.
  for (int i = 0; i < 100; ++i) {
    // Polls for about two seconds at most, and the check after the loop decides the result.
    if (call("search_notes", {{"query", "platypus"}}).json()["total"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(call("search_notes", {{"query", "platypus"}}).json()["total"], 0);
}

}  // namespace
}  // namespace orvelle::commands
