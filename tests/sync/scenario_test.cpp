// Whole sync runs against each real WebDAV server. After every scenario both sides hold exactly
// the expected files, checked on the server's own folder, and no note was lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/random.h"
#include "base/vault_lock.h"
#include "fault_proxy.h"
#include "sync/sync_paths.h"
#include "sync/sync_run.h"
#include "vault/temp_vault.h"
#include "webdav_servers.h"

namespace orvelle::sync {
namespace {

namespace fs = std::filesystem;
using testing::DavServer;
using testing::read_file;
using testing::write_file;
using Files = std::map<std::string, std::string>;

// Loaded on first use and kept for the whole program, so iterators and references into the map
// stay valid across tests.
const std::map<std::string, DavServer>& servers() {
  static const std::map<std::string, DavServer> all = testing::load_servers();
  return all;
}

// One vault, one remote folder of its own on the server.
class Scenario : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto it = servers().find(GetParam());
    ASSERT_NE(it, servers().end())
        << "server " << GetParam() << " not started (ORVELLE_WEBDAV_SERVERS)";
    server_ = it->second;
    // A random folder name keeps each test's files apart from those of other tests on the same
    // server.
    folder_ = "t-" + base::random_alphanumeric(10);
    // Dividing by 100 accepts any success status: 201 / 100 is 2.
    ASSERT_EQ(testing::raw_request(server_, "MKCOL", server_.url + "/" + folder_ + "/") / 100, 2);
    settings_ = SyncSettings{server_.url + "/" + folder_, server_.user, server_.password, 0};
    hooks_.maintenance_lock = base::VaultLock::create();
    hooks_.write_lock = base::VaultLock::create();
    // The hooks keep a plain pointer to the fixture's flag, so they may be used only while the
    // fixture lives.
    hooks_.maintenance_running = &maintenance_running_;
  }

  fs::path remote_dir() const { return server_.root / folder_; }
  std::string remote_url(const std::string& path) const {
    return webdav_remote_url(server_.url + "/" + folder_, path);
  }
  // Another device writes or deletes a file on the server.
  void remote_put(const std::string& path, const std::string& text) {
    // MKCOL does not create missing parents, so folders are made from the top down: for
    // Notes/.drafts/d.md first Notes, then Notes/.drafts. The status is ignored, because a folder
    // that already exists answers with an error.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      testing::raw_request(server_, "MKCOL", remote_url(path.substr(0, slash)) + "/");
    }
    ASSERT_EQ(testing::raw_request(server_, "PUT", remote_url(path), &text) / 100, 2) << path;
  }
  void remote_delete(const std::string& path) {
    ASSERT_EQ(testing::raw_request(server_, "DELETE", remote_url(path)) / 100, 2) << path;
  }

  Result<SyncSummary> sync(const SyncSettings& settings) {
    return run_vault_sync(vault_.root(), settings, hooks_);
  }
  // A failed run is recorded as a test failure and gives a summary of zeros, so the test goes on
  // and its later checks still report what they find.
  SyncSummary sync_ok() {
    Result<SyncSummary> got = sync(settings_);
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? *got : SyncSummary{};
  }
  void local(const std::string& path, const std::string& text) {
    write_file(vault_.root() / path, text);
  }

  // Only paths that sync handles are compared here, whereas remote_files filters nothing. Any
  // stray file that a run leaves on the server therefore makes expect_both fail.
  Files local_files() const {
    return testing::tree(vault_.root(), [](const std::string& p) { return is_synced_path(p); });
  }
  Files remote_files() const {
    return testing::tree(remote_dir(), [](const std::string&) { return true; });
  }
  Files trashed() const {
    Files out;
    for (const auto& [name, text] :
         testing::tree(vault_.root() / ".orvelle/trash", [](const std::string&) { return true; })) {
      // Drops everything up to the last underscore, so a trashed name ending in _b.md is reported
      // as b.md. Tests that use this need note names without underscores, and two trashed files
      // with the same remaining name would become one entry.
      out[name.substr(name.rfind('_') + 1)] = text;
    }
    return out;
  }
  // Both sides hold exactly `expected`.
  void expect_both(const Files& expected) {
    EXPECT_EQ(local_files(), expected) << "local side";
    EXPECT_EQ(remote_files(), expected) << "server folder";
  }

  DavServer server_;
  std::string folder_;
  SyncSettings settings_;
  SyncHooks hooks_;
  std::atomic<bool> maintenance_running_{false};
  vault::testing::TempVault vault_;
};

// The stem is the path without its extension: Notes/Plan finds a name starting with "Notes/Plan
// (conflict ". Returns the first match in path order, or an empty string when there is none.
std::string conflict_name_of(const Files& files, const std::string& stem) {
  for (const auto& [path, _] : files) {
    if (path.rfind(stem + " (conflict ", 0) == 0) return path;
  }
  return {};
}

TEST_P(Scenario, FirstSyncBothWaysThenNothingToDo) {
  local("a.md", "# A\n");
  local("Notes/Deep/b.md", "# B\n");
  // The explicit length keeps the zero byte, where a plain C string would end.
  local(".orvelle/attachments/p.png", std::string("\x89PNG\0\1", 6));
  local(".orvelle/tag_styles.json", "{}");
  local(".orvelle/state.json", "{\"local\":true}");
  local("Notes/sketch.txt", "not synced");
  remote_put("r.md", "# R\n");
  remote_put("Remote/s.md", "# S\n");
  SyncSummary first = sync_ok();
  // Six local files were written but only four count: state.json and sketch.txt are not synced.
  EXPECT_EQ(first.uploaded, 4u);
  EXPECT_EQ(first.downloaded, 2u);
  const Files all{{"a.md", "# A\n"},
                  {"Notes/Deep/b.md", "# B\n"},
                  {".orvelle/attachments/p.png", std::string("\x89PNG\0\1", 6)},
                  {".orvelle/tag_styles.json", "{}"},
                  {"r.md", "# R\n"},
                  {"Remote/s.md", "# S\n"}};
  expect_both(all);
  // The record exists in the vault, yet the comparison above shows that it is not uploaded.
  EXPECT_TRUE(fs::exists(vault_.root() / ".orvelle/sync_state.json"));
  // Twice: the first may still download files whose tags were not yet strong.
  for (int i = 0; i < 2; ++i) {
    SyncSummary again = sync_ok();
    EXPECT_EQ(again.uploaded + again.downloaded + again.deleted_local + again.deleted_remote +
                  again.conflicts,
              0u);
  }
  expect_both(all);
  EXPECT_TRUE(trashed().empty());
}

// Each side changes a different note. The record of the last run shows which side has moved on, so
// neither change is a conflict.
TEST_P(Scenario, EditsOnEachSide) {
  local("a.md", "a1");
  local("b.md", "b1");
  sync_ok();
  local("a.md", "a2 local edit");
  remote_put("b.md", "b2 remote edit");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.uploaded, 1u);
  EXPECT_EQ(s.downloaded, 1u);
  expect_both({{"a.md", "a2 local edit"}, {"b.md", "b2 remote edit"}});
}

TEST_P(Scenario, BothSidesEditedKeepsAConflictCopy) {
  local("Notes/Plan.md", "---\ntitle: Plan\n---\n# Plan\n\nbase\n");
  sync_ok();
  local("Notes/Plan.md", "---\ntitle: Plan\n---\n# Plan\n\nmine\n");
  remote_put("Notes/Plan.md", "---\ntitle: Plan\n---\n# Plan\n\ntheirs\n");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.conflicts, 1u);
  const Files got = local_files();
  const std::string copy = conflict_name_of(got, "Notes/Plan");
  ASSERT_FALSE(copy.empty());
  // The server's version keeps the original name and the local one moves to the copy. The copy's
  // title in the front matter changes too, so the two notes can be told apart by title as well as
  // by file name.
  EXPECT_EQ(got.at("Notes/Plan.md"), "---\ntitle: Plan\n---\n# Plan\n\ntheirs\n");
  EXPECT_NE(got.at(copy).find("mine"), std::string::npos);
  EXPECT_NE(got.at(copy).find("title: Plan (conflict "), std::string::npos);
  // The copy must already be on the server after the same run, without waiting for another one.
  expect_both(got);
  EXPECT_EQ(got.size(), 2u);
}

TEST_P(Scenario, DeletesOnEachSide) {
  local("a.md", "a");
  local("b.md", "b");
  local("c.md", "c");
  sync_ok();
  fs::remove(vault_.root() / "a.md");
  remote_delete("b.md");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.deleted_remote, 1u);
  EXPECT_EQ(s.deleted_local, 1u);
  expect_both({{"c.md", "c"}});
  // Only the note that sync itself removed locally goes to the trash. The one deleted by hand has
  // no copy there.
  EXPECT_EQ(trashed(), (Files{{"b.md", "b"}}));
}

// A deletion is carried over only if the other side still holds the version last synced. Here both
// survivors were changed after that, so each edited text returns to the side that deleted it.
TEST_P(Scenario, ADeletionLosesToAnEditOnTheOtherSide) {
  local("a.md", "a");
  local("b.md", "b");
  sync_ok();
  fs::remove(vault_.root() / "a.md");
  remote_put("a.md", "a edited remotely");
  remote_delete("b.md");
  local("b.md", "b edited locally");
  sync_ok();
  expect_both({{"a.md", "a edited remotely"}, {"b.md", "b edited locally"}});
}

// Nothing links the two names: the run sees a recorded path that is gone and a new path, and
// handles each on its own.
TEST_P(Scenario, RenamesTravelAsDeleteAndCreate) {
  local("old name.md", "text");
  sync_ok();
  fs::rename(vault_.root() / "old name.md", vault_.root() / "new name.md");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.uploaded, 1u);
  EXPECT_EQ(s.deleted_remote, 1u);
  expect_both({{"new name.md", "text"}});
}

TEST_P(Scenario, AFolderGoneFromTheServerIsUploadedAgain) {
  local("keep.md", "k");
  for (int i = 0; i < 3; ++i) local("Sub/n" + std::to_string(i) + ".md", "n");
  sync_ok();
  // The folder vanishes behind the app's back (another client, a restored server backup).
  fs::remove_all(remote_dir() / "Sub");
  SyncSummary s = sync_ok();
  // With the folder itself gone, its notes are treated as lost by the server and not as deleted by
  // someone, so the local copies are kept and sent again.
  EXPECT_EQ(s.deleted_local, 0u);
  EXPECT_EQ(s.uploaded, 3u);
  const Files all{{"keep.md", "k"}, {"Sub/n0.md", "n"}, {"Sub/n1.md", "n"}, {"Sub/n2.md", "n"}};
  expect_both(all);
  SyncSummary again = sync_ok();
  EXPECT_EQ(again.uploaded + again.downloaded + again.deleted_local + again.deleted_remote, 0u);
  expect_both(all);
}

TEST_P(Scenario, FilesOnlyOnTheServerUnderTheHiddenFolderDownload) {
  local("a.md", "a");
  sync_ok();
  const std::string png("\x89PNG\0\2", 6);
  remote_put(".orvelle/attachments/photo.png", png);
  // Lies one level deeper than the photo, so the walk has to go on below attachments.
  remote_put(".orvelle/attachments/Trip/map.png", png);
  remote_put(".orvelle/tag_styles.json", "{}");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.downloaded, 3u);
  expect_both({{"a.md", "a"},
               {".orvelle/attachments/photo.png", png},
               {".orvelle/attachments/Trip/map.png", png},
               {".orvelle/tag_styles.json", "{}"}});
}

// Names that begin with a dot anywhere else: nginx's WebDAV module leaves them out of every
// listing (Depth 1; it refuses Depth infinity) and no setting shows them, so a file known only
// to the server cannot be found there by any walk.
TEST_P(Scenario, FilesOnlyOnTheServerUnderOtherDotNamesDownload) {
  if (GetParam() == "nginx") GTEST_SKIP() << "nginx lists no name that begins with a dot";
  local("a.md", "a");
  sync_ok();
  const std::string png("\x89PNG\0\3", 6);
  remote_put(".hidden.md", "hidden note");
  remote_put("Notes/.drafts/d.md", "draft");
  remote_put(".orvelle/attachments/.cache/c.png", png);
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.downloaded, 3u);
  expect_both({{"a.md", "a"},
               {".hidden.md", "hidden note"},
               {"Notes/.drafts/d.md", "draft"},
               {".orvelle/attachments/.cache/c.png", png}});
}

// Once the vault has synced a dot-name, every server follows its edits and deletions, nginx
// too: such a file missing from the listing is asked for by name.
TEST_P(Scenario, DotNamesSyncedBeforeFollowServerEditsAndDeletions) {
  local("a.md", "a");
  local(".hidden.md", "h1");
  local("Notes/.drafts/d.md", "d1");
  local("Notes/.drafts/e.md", "e1");
  EXPECT_EQ(sync_ok().uploaded, 4u);
  remote_put(".hidden.md", "h2 from the server");
  remote_put("Notes/.drafts/d.md", "d2 from the server");
  remote_delete("Notes/.drafts/e.md");
  SyncSummary s = sync_ok();
  EXPECT_EQ(s.downloaded, 2u);
  EXPECT_EQ(s.deleted_local, 1u);
  // The missing entry must not be taken for a file the server lost, or the deleted draft would be
  // uploaded again. The two edits must not be answered with the old local text either.
  EXPECT_EQ(s.uploaded, 0u);
  expect_both({{"a.md", "a"},
               {".hidden.md", "h2 from the server"},
               {"Notes/.drafts/d.md", "d2 from the server"}});
}

TEST_P(Scenario, ANameThatIsNotUtf8FollowsServerEdits) {
  // Stored on the server under the name with U+FFFD in place of the bad byte.
  local("caf\xe9.md", "v1");
  SyncSummary first = sync_ok();
  EXPECT_EQ(first.uploaded, 1u);
  EXPECT_EQ(remote_files(), (Files{{"caf\xef\xbf\xbd.md", "v1"}}));
  remote_put("caf\xef\xbf\xbd.md", "v2 from the server");
  SyncSummary second = sync_ok();
  EXPECT_EQ(second.downloaded, 1u);
  // The record has to tie the two spellings together. Otherwise the server's edit would arrive as
  // a second local file under the replacement name.
  EXPECT_EQ(read_file(vault_.root() / "caf\xe9.md"), "v2 from the server");
  EXPECT_FALSE(fs::exists(vault_.root() / "caf\xef\xbf\xbd.md"));
  local("caf\xe9.md", "v3 typed here");
  SyncSummary third = sync_ok();
  EXPECT_EQ(third.uploaded, 1u);
  EXPECT_EQ(remote_files(), (Files{{"caf\xef\xbf\xbd.md", "v3 typed here"}}));
}

TEST_P(Scenario, AServerThatLosesMostFilesStopsTheRun) {
  Files all;
  for (int i = 0; i < 14; ++i) {
    local("n" + std::to_string(i) + ".md", "n");
    all["n" + std::to_string(i) + ".md"] = "n";
  }
  sync_ok();
  // The files go one by one and their folder stays, so the run sees twelve separate deletions out
  // of fourteen recorded files.
  for (int i = 0; i < 12; ++i) remote_delete("n" + std::to_string(i) + ".md");
  Result<SyncSummary> s = sync(settings_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Sync stopped: the server no longer lists 12 of the 14 files", 0), 0u)
      << s.error();
  // The run must stop before it touches any local file, so even the notes really deleted on the
  // server remain.
  EXPECT_EQ(local_files(), all);
}

TEST_P(Scenario, AChangedIdentityForgetsTheRecordAndDeletesNothing) {
  local("a.md", "a");
  local("b.md", "b");
  sync_ok();
  // Point the vault at another folder holding only one of the notes.
  const std::string other = folder_ + "-other";
  ASSERT_EQ(testing::raw_request(server_, "MKCOL", server_.url + "/" + other + "/") / 100, 2);
  const std::string a = "a";
  // Written straight to the second folder, with the same text as the local note, so only b.md is
  // left to transfer.
  testing::raw_request(server_, "PUT", webdav_remote_url(server_.url + "/" + other, "a.md"), &a);
  SyncSettings moved = settings_;
  moved.url = server_.url + "/" + other;
  Result<SyncSummary> s = sync(moved);
  ASSERT_TRUE(s.ok()) << s.error();
  // Under the old record, b.md would look like a file deleted on the server and would be removed
  // here. The new URL changes the identity, so that record is set aside and b.md counts as new.
  EXPECT_EQ(s->deleted_local, 0u);
  EXPECT_EQ(s->uploaded, 1u);
  EXPECT_EQ(testing::tree(server_.root / other, [](const std::string&) { return true; }),
            (Files{{"a.md", "a"}, {"b.md", "b"}}));
  EXPECT_EQ(local_files(), (Files{{"a.md", "a"}, {"b.md", "b"}}));
}

TEST_P(Scenario, ACorruptRecordStopsEveryRunUntilRemoved) {
  local("a.md", "a");
  local("b.md", "b");
  sync_ok();
  fs::remove(vault_.root() / "a.md");
  // The closing brace is missing, so the record cannot be parsed.
  write_file(vault_.root() / ".orvelle/sync_state.json", "{\"identity\":\"x\"");
  Result<SyncSummary> s = sync(settings_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Invalid sync manifest; sync stopped to protect your notes: ", 0), 0u);
  // The local deletion of a.md must not reach the server while the record is unreadable.
  EXPECT_EQ(remote_files(), (Files{{"a.md", "a"}, {"b.md", "b"}}));
  fs::remove(vault_.root() / ".orvelle/sync_state.json");
  sync_ok();
  // Without a record nothing counts as deleted: the note comes back.
  expect_both({{"a.md", "a"}, {"b.md", "b"}});
}

TEST_P(Scenario, ASaveBetweenScanAndWriteSurvives) {
  local("a.md", "a1");
  sync_ok();
  remote_put("a.md", "a2 from the server");
  // The hook runs after the local scan and before the writes, which is where a save by the user
  // would be overwritten if the run trusted its scan.
  hooks_.after_scan = [&] { local("a.md", "a3 typed during the sync"); };
  Result<SyncSummary> s = sync(settings_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("changed locally during sync"), std::string::npos) << s.error();
  EXPECT_EQ(read_file(vault_.root() / "a.md"), "a3 typed during the sync");
  // Left in place, the hook would change the note again during the next run.
  hooks_.after_scan = nullptr;
  SyncSummary next = sync_ok();
  EXPECT_EQ(next.conflicts, 1u);
  const Files got = local_files();
  EXPECT_EQ(got.at("a.md"), "a2 from the server");
  // Both sides have now moved on from a1, so the typed text ends up in the conflict copy.
  EXPECT_EQ(got.at(conflict_name_of(got, "a")), "a3 typed during the sync");
  expect_both(got);
}

// Another device writes after the listing: whether the server refuses the write's failed
// precondition itself or only the look before the write catches it, its version stays. A run
// either stops or, when it read the new version, keeps ours as a conflict copy; after a clean
// run every version is there exactly once.
TEST_P(Scenario, AWriteOnTheServerAfterTheListingIsNeverOverwritten) {
  local("a.md", "a1");
  sync_ok();
  // The smallest new file goes first and is the one the server's guards are tried on.
  local("t1.md", "t1");
  local("new.md", "created here, longer than the first new file");
  // The listing has already shown that new.md does not exist, so the upload is planned as a new
  // file.
  hooks_.after_scan = [&] { remote_put("new.md", "created there"); };
  Result<SyncSummary> s = sync(settings_);
  if (!s.ok()) {
    EXPECT_NE(s.error().find("changed during sync"), std::string::npos) << s.error();
  }
  EXPECT_EQ(read_file(remote_dir() / "new.md"), "created there");

  // Plays the part of t1.md for the second run: a small new file that goes before the edited note.
  local("t2.md", "t2");
  local("a.md", "a2 typed here");
  hooks_.after_scan = [&] { remote_put("a.md", "a3 from the other device"); };
  s = sync(settings_);
  if (!s.ok()) {
    EXPECT_NE(s.error().find("changed during sync"), std::string::npos) << s.error();
  }
  EXPECT_EQ(read_file(remote_dir() / "a.md"), "a3 from the other device");

  hooks_.after_scan = nullptr;
  sync_ok();
  const Files got = local_files();
  expect_both(got);
  // Compares texts and not names, because the name of a conflict copy is not known beforehand. A
  // multiset also keeps repeated texts, so a version stored twice fails the test just as a lost
  // one does.
  std::multiset<std::string> texts;
  for (const auto& [path, text] : got) texts.insert(text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"t1", "t2", "created there",
                                               "created here, longer than the first new file",
                                               "a3 from the other device", "a2 typed here"}));
  EXPECT_EQ(got.at("new.md"), "created there");
  EXPECT_EQ(got.at("a.md"), "a3 from the other device");
}

// Apache and lighttpd refuse a PUT whose precondition fails; nginx and rclone write anyway.
// Trying it leaves the file's bytes as they were on every server.
TEST_P(Scenario, TryingTheServersWriteGuardsKeepsTheFile) {
  local("a.md", "a");
  sync_ok();
  Result<WebDavTarget> target = validate_webdav_url(settings_);
  ASSERT_TRUE(target.ok());
  // The call must succeed on every server. The value tells whether the preconditions are enforced,
  // so false is a valid answer and not a failure.
  Result<bool> enforced = webdav_probe_write_guards(*target, "a.md", "a");
  ASSERT_TRUE(enforced.ok()) << enforced.error();
  const bool expected = GetParam() == "apache" || GetParam() == "lighttpd";
  EXPECT_EQ(*enforced, expected);
  EXPECT_EQ(remote_files(), (Files{{"a.md", "a"}}));
  // A server that ignores the precondition has written the file again, which can change its tag.
  // The next two runs must still count no transfer and no conflict.
  for (int i = 0; i < 2; ++i) {
    SyncSummary again = sync_ok();
    EXPECT_EQ(again.uploaded + again.downloaded + again.conflicts, 0u);
  }
}

TEST_P(Scenario, ANameTheServerSideCannotHoldIsSkippedAndListed) {
  local("ok.md", "ok");
  local("odd: name.md", "kept locally");
  SyncSummary s = sync_ok();
  // The name is reported and left alone on this side. It does not make the run fail, and ok.md is
  // still uploaded.
  EXPECT_EQ(s.skipped, std::vector<std::string>{"odd: name.md"});
  EXPECT_EQ(remote_files(), (Files{{"ok.md", "ok"}}));
  EXPECT_EQ(read_file(vault_.root() / "odd: name.md"), "kept locally");
  sync_ok();
}

// The process is killed (SIGKILL) at several moments of a run that uploads, downloads and
// deletes; a later run from a fresh start completes, and both sides hold every note once.
TEST_P(Scenario, AKilledRunIsFinishedByTheNextStart) {
  Files expected;
  for (int i = 0; i < 40; ++i) {
    local("Old/o" + std::to_string(i) + ".md", "old " + std::to_string(i));
  }
  sync_ok();
  // Splits the 40 old notes into four groups of ten by the remainder of i: deleted here, deleted
  // there, edited here, edited there. Only the edited groups stay in expected, so with 60 new
  // notes here and 30 there both sides must end with 110 files.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Old/o" + std::to_string(i) + ".md";
    if (i % 4 == 0) {
      fs::remove(vault_.root() / name);
    } else if (i % 4 == 1) {
      remote_delete(name);
    } else if (i % 4 == 2) {
      local(name, "edited here " + std::to_string(i));
      expected[name] = "edited here " + std::to_string(i);
    } else {
      remote_put(name, "edited there " + std::to_string(i));
      expected[name] = "edited there " + std::to_string(i);
    }
  }
  for (int i = 0; i < 60; ++i) {
    local("New/n" + std::to_string(i) + ".md", "new " + std::to_string(i));
    expected["New/n" + std::to_string(i) + ".md"] = "new " + std::to_string(i);
  }
  for (int i = 0; i < 30; ++i) {
    remote_put("Theirs/t" + std::to_string(i) + ".md", "theirs " + std::to_string(i));
    expected["Theirs/t" + std::to_string(i) + ".md"] = "theirs " + std::to_string(i);
  }
  int killed = 0;
  // The runs share one vault and one server folder, so each starts from whatever the killed one
  // before it left on disk. The different delays make the kills land at different stages.
  for (const int delay_ms : {30, 90, 200, 400}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so destructors and exit handlers that belong to the parent's
    // test do not run in it.
    if (child == 0) {
      (void)sync(settings_);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that finished in time has exited normally and is not counted. It stays a zombie
    // until waitpid collects it, so the kill cannot hit another process that was given the same
    // id.
    if (WIFSIGNALED(status)) ++killed;
  }
  ASSERT_GT(killed, 0) << "every run ended before its kill";
  // A start takes a moment; a server still dropping the killed process's requests can answer 404
  // for a folder (rclone) or the root (lighttpd). Such a run stops with its error, never reports
  // success, and the next one must finish the work.
  ::usleep(1000 * 1000);
  Result<SyncSummary> first = sync(settings_);
  if (!first.ok()) {
    std::fprintf(stderr, "first run after the kills stopped: %s\n", first.error().c_str());
    ::usleep(1000 * 1000);
    // One more try is allowed. If this run fails as well, the test fails.
    first = sync(settings_);
  }
  ASSERT_TRUE(first.ok()) << first.error();
  // Work half done by the killed runs must not be taken for an edit on the other side, which would
  // leave a conflict copy of a note nobody changed twice.
  EXPECT_EQ(first->conflicts, 0u);
  expect_both(expected);
  SyncSummary again = sync_ok();
  EXPECT_EQ(again.uploaded + again.downloaded + again.deleted_local + again.deleted_remote +
                again.conflicts,
            0u);
}

// ---- faults: the next run completes and nothing is lost or duplicated ----

class Faults : public Scenario {
 protected:
  void SetUp() override {
    Scenario::SetUp();
    // A failed assertion in the base SetUp only returns from that function. Without this check the
    // code below would go on to take apart a URL that was never filled in.
    if (HasFatalFailure()) return;
    const std::string after_scheme = server_.url.substr(std::string("http://").size());
    const size_t colon = after_scheme.find(':');
    const size_t slash = after_scheme.find('/', colon);
    // Takes the digits between the colon and the slash: in host:8080/dav the colon is at 4 and the
    // slash at 9, so four characters are read from 5. Without a slash the count is far larger than
    // the text and the digits run to the end. The URL must name its port.
    const uint16_t port =
        static_cast<uint16_t>(std::stoi(after_scheme.substr(colon + 1, slash - colon - 1)));
    const std::string path = slash == std::string::npos ? "" : after_scheme.substr(slash);
    proxy_ = std::make_unique<testing::FaultProxy>("127.0.0.1", port);
    // Differs from settings_ only in the URL, but the sync identity follows the URL. Runs that
    // should share a record must all use proxied_.
    proxied_ = settings_;
    proxied_.url = "http://127.0.0.1:" + std::to_string(proxy_->port()) + path + "/" + folder_;
    for (int i = 0; i < 6; ++i) local("n" + std::to_string(i) + ".md", "note " + std::to_string(i));
    // Goes directly to the server, so these requests do not use up the proxy's counts.
    remote_put("r0.md", "remote 0");
    remote_put("r1.md", "remote 1");
  }
  Files expected() const {
    Files all;
    for (int i = 0; i < 6; ++i) all["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i);
    all["r0.md"] = "remote 0";
    all["r1.md"] = "remote 1";
    return all;
  }
  // Removes the fault and expects one run to finish the work. Files already transferred before the
  // fault must not become conflicts, and an empty trash shows that the broken run's gaps were not
  // taken for deletions.
  void recover() {
    proxy_->heal();
    Result<SyncSummary> s = sync(proxied_);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->conflicts, 0u);
    expect_both(expected());
    EXPECT_TRUE(trashed().empty());
  }
  std::unique_ptr<testing::FaultProxy> proxy_;
  SyncSettings proxied_;
};

TEST_P(Faults, A500OnTheThirdPut) {
  // There are six notes to upload, so the third PUT falls in the middle of the work, with some
  // files already stored.
  proxy_->fail_put_number = 3;
  Result<SyncSummary> s = sync(proxied_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("failed: HTTP 500"), std::string::npos) << s.error();
  recover();
}

TEST_P(Faults, AConnectionCutInTheMiddleOfAGet) {
  // The server holds two notes to download. A body cut short must be reported as an error and not
  // saved as a shorter note, which the comparison in recover would reveal.
  proxy_->cut_get_number = 2;
  Result<SyncSummary> s = sync(proxied_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("WebDAV error: cannot download", 0), 0u) << s.error();
  recover();
}

TEST_P(Faults, TheServerGoneMidRun) {
  // The tenth request and all later ones find the connection closed without an answer, so the run
  // breaks off partway.
  proxy_->gone_after_requests = 9;
  Result<SyncSummary> s = sync(proxied_);
  ASSERT_FALSE(s.ok());
  recover();
  // After a finished run, losing the server again changes nothing locally.
  proxy_->gone_after_requests = 1;
  // The counts have been running since recover reset them, so they are already past 1 and this run
  // loses the server at its very first request.
  EXPECT_FALSE(sync(proxied_).ok());
  EXPECT_EQ(local_files(), expected());
}

// Notes in folders the server lacks cost no question each: the same first sync with the notes
// moved into a new folder asks no more, whatever the number of notes.
TEST_P(Faults, NotesInANewFolderAreNotAskedAboutOneByOne) {
  ASSERT_TRUE(sync(proxied_).ok());
  // The number of questions asked for six notes in the root, used below as the upper limit for the
  // nested vault.
  const int flat = proxy_->propfinds();

  const std::string other = "t-" + base::random_alphanumeric(10);
  ASSERT_EQ(testing::raw_request(server_, "MKCOL", server_.url + "/" + other + "/") / 100, 2);
  // Gives the second folder the same two server notes, so that the two first syncs differ only in
  // where the local notes lie.
  for (const char* name : {"r0.md", "r1.md"}) {
    const std::string text = read_file(remote_dir() / name);
    ASSERT_EQ(testing::raw_request(server_, "PUT",
                                   webdav_remote_url(server_.url + "/" + other, name), &text) /
                  100,
              2);
  }
  vault::testing::TempVault nested;
  Files expected_nested;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "Deep/Er/n" + std::to_string(i) + ".md";
    write_file(nested.root() / path, "note " + std::to_string(i));
    expected_nested[path] = "note " + std::to_string(i);
  }
  expected_nested["r0.md"] = "remote 0";
  expected_nested["r1.md"] = "remote 1";
  SyncSettings settings = proxied_;
  // The URL ends with the folder's name, so only that tail is swapped and the proxy's host, port
  // and path stay.
  settings.url.replace(settings.url.size() - folder_.size(), folder_.size(), other);
  // Resets the counts, so that the check below covers the second sync alone.
  proxy_->heal();
  Result<SyncSummary> done = run_vault_sync(nested.root(), settings, hooks_);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->uploaded, 6u);
  // Asking about each of the six notes separately would push the count past the flat run's.
  EXPECT_LE(proxy_->propfinds(), flat);
  EXPECT_EQ(testing::tree(nested.root(), [](const std::string& p) { return is_synced_path(p); }),
            expected_nested);
  EXPECT_EQ(testing::tree(server_.root / other, [](const std::string&) { return true; }),
            expected_nested);
}

// SetUp looks each name up among the loaded servers, so a server that was not started fails its
// tests and does not quietly skip them.
INSTANTIATE_TEST_SUITE_P(Servers, Scenario,
                         ::testing::Values("apache", "nginx", "rclone", "lighttpd"));
INSTANTIATE_TEST_SUITE_P(Servers, Faults,
                         ::testing::Values("apache", "nginx", "rclone", "lighttpd"));

}  // namespace
}  // namespace orvelle::sync
