/*
 * Runs list_remote_files against a scripted lister, with no network involved. FakeServer hands out
 * prepared answers per folder and counts how often each folder is asked for; the tests then
 * compare the resulting listing and those counts, which show whether a folder was skipped, listed
 * once or retried. Folders may be asked for in parallel, so the script and the counts share one
 * mutex.
 */
#include "sync/remote_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace orvelle::sync {
namespace {

RemoteEntry dir(std::string p) {
  return RemoteEntry{std::move(p), "", "", true};
}
RemoteEntry file(std::string p, std::string tag = "\"t\"") {
  return RemoteEntry{std::move(p), std::move(tag), "", false};
}

// A scripted server: each folder's answers in order (the last repeats); 404 for the rest.
struct FakeServer {
  std::map<std::string, std::vector<Result<std::vector<RemoteEntry>>>> answers;
  std::map<std::string, int> calls;
  std::mutex mutex;

  ListFolder lister() {
    // Holds a plain pointer to this object, so the server must outlive every use of the lister.
    return [this](const std::string& folder) -> Result<std::vector<RemoteEntry>> {
      std::lock_guard<std::mutex> lock(mutex);
      const int n = calls[folder]++;
      auto found = answers.find(folder);
      if (found == answers.end()) return make_error("WebDAV path not found (check the URL)");
      auto& list = found->second;
      // With two answers, the first call gets the first, and the second and all later calls get
      // the second. The scripted list must not be empty, because size() - 1 would then wrap round
      // to a huge index.
      return list[std::min<size_t>(n, list.size() - 1)];
    };
  }
};

TEST(RemoteListing, WalksLevelsAndRemembersListedFolders) {
  FakeServer server;
  // The root names itself and lists x.md twice, and b later reports a again. The walk must neither
  // loop nor list a folder twice.
  server.answers[""] = {
      std::vector<RemoteEntry>{dir(""), dir("a"), dir("b"), file("x.md"), file("x.md", "\"2\"")}};
  server.answers["a"] = {std::vector<RemoteEntry>{dir("a"), dir("a/c"), file("a/1.md")}};
  server.answers["b"] = {std::vector<RemoteEntry>{dir("a"), file("b/2.md")}};
  server.answers["a/c"] = {std::vector<RemoteEntry>{file("a/c/3.md")}};
  Result<RemoteListing> listing = list_remote_files(6, server.lister());
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->files.size(), 4u);
  // Of two entries for the same path, the later one wins.
  EXPECT_EQ(listing->files.at("x.md").etag, "\"2\"");
  // The hidden folder is asked for by name as well. This server answers 404 for it, which neither
  // fails the walk nor adds it to the listed folders.
  EXPECT_EQ(listing->listed_folders, (std::set<std::string>{"", "a", "b", "a/c"}));
  EXPECT_EQ(server.calls["a"], 1);  // reported again by b, listed once
}

TEST(RemoteListing, AHiddenFolderLeftOutOfTheListingIsAskedForByName) {
  FakeServer server;
  server.answers[""] = {std::vector<RemoteEntry>{dir(""), file("a.md")}};
  // The root's listing does not mention this folder. Once found by name it is walked like any
  // other, down into attachments.
  server.answers[".orvelle"] = {std::vector<RemoteEntry>{
      dir(".orvelle"), dir(".orvelle/attachments"), file(".orvelle/tag_styles.json")}};
  server.answers[".orvelle/attachments"] = {
      std::vector<RemoteEntry>{file(".orvelle/attachments/p.png")}};
  Result<RemoteListing> listing = list_remote_files(6, server.lister());
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->files.size(), 3u);
  EXPECT_TRUE(listing->files.contains(".orvelle/attachments/p.png"));
  EXPECT_EQ(listing->listed_folders,
            (std::set<std::string>{"", ".orvelle", ".orvelle/attachments"}));
  EXPECT_EQ(server.calls[".orvelle"], 1);

  // Listed in the ordinary way, it is not asked for twice; absent, nothing is found.
  FakeServer plain;
  plain.answers[""] = {std::vector<RemoteEntry>{dir(".orvelle"), file("a.md")}};
  plain.answers[".orvelle"] = {std::vector<RemoteEntry>{file(".orvelle/tag_styles.json")}};
  ASSERT_TRUE(list_remote_files(6, plain.lister()).ok());
  EXPECT_EQ(plain.calls[".orvelle"], 1);
  FakeServer none;
  none.answers[""] = {std::vector<RemoteEntry>{file("a.md")}};
  // A missing path is a permanent error for other folders, but for the hidden folder asked for by
  // name it only means there is nothing there.
  Result<RemoteListing> bare = list_remote_files(6, none.lister());
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->files.size(), 1u);
}

TEST(RemoteListing, RetriesTransientFailuresOnceAndStopsOnPermanentOnes) {
  // Folder a succeeds in every case, so b's answers alone decide the outcome. After two failures
  // the error of the second try is the one reported. With a limit of 1 there is no second try,
  // even though the script has a good answer ready.
  const struct {
    const char* name;
    uint32_t limit;
    std::vector<Result<std::vector<RemoteEntry>>> b_answers;
    const char* error;  // nullptr: the listing succeeds
    int b_calls;
  } cases[] = {
      {"a 503 is listed once more",
       6,
       {make_error("WebDAV PROPFIND failed: HTTP 503"), std::vector<RemoteEntry>{file("b/2.md")}},
       nullptr,
       2},
      {"a 401 ends the listing",
       6,
       {make_error("Authentication failed (check username / app password)")},
       "Authentication failed (check username / app password)",
       1},
      {"two transient failures in a row end it",
       6,
       {make_error("WebDAV PROPFIND failed: HTTP 503"), make_error("Couldn't connect to server")},
       "Couldn't connect to server",
       2},
      {"one folder at a time: no retry",
       1,
       {make_error("WebDAV PROPFIND failed: HTTP 503"), std::vector<RemoteEntry>{}},
       "WebDAV PROPFIND failed: HTTP 503",
       1},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answers[""] = {std::vector<RemoteEntry>{dir("a"), dir("b")}};
    server.answers["a"] = {std::vector<RemoteEntry>{file("a/1.md")}};
    server.answers["b"] = c.b_answers;
    Result<RemoteListing> listing = list_remote_files(c.limit, server.lister());
    if (c.error) {
      ASSERT_FALSE(listing.ok()) << c.name;
      EXPECT_EQ(listing.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(listing.ok()) << c.name << ": " << listing.error();
      EXPECT_TRUE(listing->files.contains("b/2.md")) << c.name;
    }
    EXPECT_EQ(server.calls["b"], c.b_calls) << c.name;
  }
}

// Both folders are on the same level, so either answer could arrive first. Choosing by folder
// order makes the reported error independent of timing.
TEST(RemoteListing, FirstPermanentFailureInFolderOrderWins) {
  FakeServer server;
  server.answers[""] = {std::vector<RemoteEntry>{dir("a"), dir("b")}};
  server.answers["a"] = {make_error("WebDAV PROPFIND failed: HTTP 403")};
  server.answers["b"] = {make_error("WebDAV path not found (check the URL)")};
  Result<RemoteListing> listing = list_remote_files(6, server.lister());
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "WebDAV PROPFIND failed: HTTP 403");
}

TEST(RemoteListing, TheConfiguredFoldersOwnFailureIsNotRetried) {
  FakeServer server;
  // The second answer would succeed, so a retry of the root would show up as a successful listing.
  server.answers[""] = {make_error("WebDAV PROPFIND failed: HTTP 503"), std::vector<RemoteEntry>{}};
  EXPECT_FALSE(list_remote_files(6, server.lister()).ok());
  EXPECT_EQ(server.calls[""], 1);
}

}  // namespace
}  // namespace orvelle::sync
