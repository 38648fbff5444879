/*
 * Checks where a vault's search index is kept on disk and what opening one does with the files it
 * finds there. The path tests call the naming functions with literal vaults, while the store tests
 * go through SearchIndex::open, directly or by way of the fixture, and plant files under the index
 * root first. One folder takes one writer at a time, so a test that alters and reopens an index
 * closes it beforehand. The marker rules run as one parameterized test over a table of
 * version-file contents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xapian.h>

#include <regex>
#include <thread>

#include "records/search.h"
#include "search/index_location.h"
#include "search/search_index.h"
#include "search_test_support.h"

namespace orvelle::search {
namespace {

using testing::FixtureVault;
using testing::read_text;
using testing::TempDir;
using testing::write_file;

TEST(IndexLocation, NameIsSixteenHexDigitsOfThePathText) {
  const std::regex hex16("[0-9a-f]{16}");
  // The empty string and multi-byte text must give 16 digits too: the name is the first 8 bytes of
  // a digest, so its length does not depend on the input.
  for (const char* vault : {"/home/u/Notes", "/", "", "/home/u/Ñotes/日本"}) {
    EXPECT_TRUE(std::regex_match(index_folder_name(vault), hex16)) << vault;
  }
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(index_folder_name("abc"), "ba7816bf8f01cfea");
  // The path text is hashed as given, without normalization. A trailing slash or a change of case
  // names another folder, so a vault must be passed in one spelling to find its index again.
  EXPECT_NE(index_folder_name("/home/u/Notes"), index_folder_name("/home/u/Notes/"));
  EXPECT_NE(index_folder_name("/home/u/Notes"), index_folder_name("/home/u/notes"));
}

TEST(IndexLocation, PlacesTheIndexInTheCacheOrTheVault) {
  const auto cached = index_paths_for("/v", std::filesystem::path("/cache"));
  EXPECT_EQ(cached.root, std::filesystem::path("/cache/orvelle/search") / index_folder_name("/v"));
  EXPECT_EQ(cached.index_dir, cached.root / "index");
  EXPECT_EQ(cached.version_file, cached.root / "version");
  // Inside the vault the root needs no hashed folder name, since the vault itself keeps its index
  // apart from others.
  const auto fallback = index_paths_for("/v", std::nullopt);
  EXPECT_EQ(fallback.root, std::filesystem::path("/v/.orvelle/search_index"));
}

TEST(IndexLocation, FollowsXdgCacheHome) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied before the first setenv, which may replace the storage `old` points to. Afterwards
  // `old` serves only as a null test, telling an unset variable from an empty one.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CACHE_HOME", "/tmp/xdg-cache-test", 1);
  EXPECT_EQ(local_cache_folder(), std::filesystem::path("/tmp/xdg-cache-test"));
  // A relative value is invalid by the XDG rules and ignored.
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_NE(local_cache_folder(), std::filesystem::path("relative/cache"));
  if (old != nullptr) {
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

TEST(IndexStore, NewIndexWritesMarkerAndWaitsForFirstFill) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(read_text(index->paths().version_file), kIndexVersion);
  EXPECT_TRUE(index->first_fill_pending());
  EXPECT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  EXPECT_FALSE(index->first_fill_pending());
}

TEST(IndexStore, RemovesTheOldInVaultIndexFiles) {
  FixtureVault fixture;
  write_file(fixture.vault() / ".orvelle" / "search_index" / "meta.json", "{}");
  write_file(fixture.vault() / ".orvelle" / "search_index.version", "3");
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  EXPECT_FALSE(std::filesystem::exists(fixture.vault() / ".orvelle" / "search_index"));
  EXPECT_FALSE(std::filesystem::exists(fixture.vault() / ".orvelle" / "search_index.version"));
}

// Builds a filled index, lets it close, changes the marker and opens again.
struct MarkerCase {
  const char* name;
  std::optional<std::string> marker;  // none: the version file is deleted
  // False expects an empty index that waits for its first fill again.
  bool kept;
};

class VersionMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(VersionMarker, DecidesWhetherTheIndexSurvives) {
  FixtureVault fixture;
  IndexPaths paths;
  {
    auto index = fixture.open_filled();
    ASSERT_NE(index, nullptr);
    // An index that was empty here could not show below whether its documents were kept or
    // dropped.
    ASSERT_GT(index->document_count().value(), 0u);
    paths = index->paths();
    // The writer has to be gone before the folder is opened again; `paths` is copied out first
    // because it is needed after the handle closes.
    testing::close_index(index);
  }
  if (GetParam().marker.has_value()) {
    write_file(paths.version_file, *GetParam().marker);
  } else {
    std::filesystem::remove(paths.version_file);
  }
  auto reopened = fixture.open();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->document_count().value() > 0, GetParam().kept);
  EXPECT_EQ(reopened->first_fill_pending(), !GetParam().kept);
  EXPECT_EQ(read_text(paths.version_file), kIndexVersion);
}

// A line end after the version is tolerated. An older, empty, undecodable or missing marker costs
// the documents, though the open itself still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionMarker,
    ::testing::Values(MarkerCase{"exact", std::string(kIndexVersion), true},
                      MarkerCase{"with_line_end", std::string(kIndexVersion) + "\n", true},
                      MarkerCase{"older_version", "3-stored-body-cjk", false},
                      MarkerCase{"empty", "", false}, MarkerCase{"not_utf8", "\xff\xfe", false},
                      MarkerCase{"missing", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexStore, IndexOfAnotherLayoutIsRecreatedEmpty) {
  FixtureVault fixture;
  const IndexPaths paths = index_paths_for(fixture.vault_text(), fixture.cache());
  {
    std::filesystem::create_directories(paths.index_dir);
    Xapian::WritableDatabase foreign(paths.index_dir.string(), Xapian::DB_CREATE_OR_OPEN);
    Xapian::Document doc;
    doc.add_term("foreign");
    foreign.add_document(doc);
    foreign.commit();
  }
  // With a matching marker the version check alone would keep this index, so the layout has to be
  // judged from the database itself.
  write_file(paths.version_file, kIndexVersion);
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->document_count().value(), 0u);
  EXPECT_TRUE(index->first_fill_pending());
}

TEST(IndexStore, SecondWriterOnTheSameFolderIsRefused) {
  FixtureVault fixture;
  auto first = fixture.open();
  ASSERT_NE(first, nullptr);
  auto second = SearchIndex::open(fixture.vault_text(), fixture.cache());
  ASSERT_FALSE(second.ok());
  // A held lock must be reported as such and not taken for a damaged index, which would be
  // recreated.
  EXPECT_NE(second.error().find("lock"), std::string::npos) << second.error();
  // The refused open must not have wiped the live index.
  EXPECT_TRUE(first->queue_index_refresh(fixture.vault_text()).ok());
  first->wait_until_idle();
  EXPECT_GT(first->document_count().value(), 0u);
}

TEST(IndexStore, CloseSignalRisesWhenTheLastHandleGoes) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  // The signal is held apart from the index, so it can still be asked after the last handle is
  // gone.
  auto signal = index->close_signal();
  auto extra = index;
  index.reset();
  EXPECT_FALSE(signal->raised());
  extra.reset();
  EXPECT_TRUE(signal->raised());
  // Once raised, the folder is free for a new writer.
  EXPECT_NE(fixture.open(), nullptr);
}

TEST(IndexStore, UnwritableCacheFolderFailsWithTheSystemText_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir temp;
  const auto cache = temp.path() / "cache";
  std::filesystem::create_directories(cache);
  ::chmod(cache.c_str(), 0500);
  auto opened = SearchIndex::open("/some/vault", cache);
  ASSERT_FALSE(opened.ok());
  // The first letter is left out so that both "Permission" and "permission" match.
  EXPECT_NE(opened.error().find("ermission"), std::string::npos) << opened.error();
}

TEST(IndexStore, CacheFolderBlockedByAFileFailsToOpen) {
  TempDir temp;
  // `orvelle` is the first folder an open has to create under the cache, so a regular file of that
  // name stops it there.
  write_file(temp.path() / "cache" / "orvelle", "a file where a folder must go");
  auto opened = SearchIndex::open("/some/vault", temp.path() / "cache");
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().empty());
}

TEST(IndexStore, WithoutCacheFolderTheIndexLivesInTheVault) {
  FixtureVault fixture;
  auto opened = SearchIndex::open(fixture.vault_text(), std::nullopt);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(std::filesystem::exists(fixture.vault() / ".orvelle" / "search_index" / "index"));
}

}  // namespace
}  // namespace orvelle::search
