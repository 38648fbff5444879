/*
 * Checks which snapshot of a Xapian database a lease from the pool sees and when the files of a
 * replaced database may go. Commits made behind the pool's back stay invisible until advance, and
 * the callback given to replace runs once the last lease taken before it has ended, or at once if
 * there is none.
 */
#include "search/reader_pool.h"

#include <gtest/gtest.h>
#include <xapian.h>

#include "search_test_support.h"

namespace orvelle::search {
namespace {

using testing::TempDir;

void add_documents(const std::filesystem::path& dir, int count) {
  Xapian::WritableDatabase db(dir.string(), Xapian::DB_CREATE_OR_OPEN);
  for (int i = 0; i < count; ++i) db.add_document(Xapian::Document());
  db.commit();
}

TEST(ReaderPool, SnapshotsMoveOnlyAfterACommitIsAnnounced) {
  TempDir temp;
  const auto dir = temp.path() / "db";
  add_documents(dir, 1);
  ReaderPool pool(dir);
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease->db().get_doccount(), 1u);
  }
  // Two documents join the first, so a fresh snapshot would count 3; the pool must still show 1
  // until advance.
  add_documents(dir, 2);
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease->db().get_doccount(), 1u);
  }
  pool.advance();
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(lease->db().get_doccount(), 3u);
  }
}

TEST(ReaderPool, OldFilesAreReleasedWhenTheirLastSearchEnds) {
  TempDir temp;
  const auto dir = temp.path() / "db";
  add_documents(dir, 1);
  ReaderPool pool(dir);
  auto held = pool.acquire();
  ASSERT_TRUE(held.ok());
  bool released = false;
  pool.replace([&released] { released = true; });
  EXPECT_FALSE(released);
  {
    auto other = pool.acquire();
    ASSERT_TRUE(other.ok());
  }
  EXPECT_FALSE(released);  // a snapshot of the new epoch does not count
  { auto gone = std::move(held.value()); }
  // The held lease was moved into a local that died at once, which ended it.
  EXPECT_TRUE(released);

  bool at_once = false;
  pool.replace([&at_once] { at_once = true; });
  EXPECT_TRUE(at_once);
}

}  // namespace
}  // namespace orvelle::search
