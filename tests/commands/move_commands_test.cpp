// Renames and moves through the dispatcher: the reply, vault-path-moved, one
// vault-links-rewritten per rewritten note, each note's snapshot taken before the note was
// rewritten, and nothing after a failure.
#include <map>
#include <mutex>

#include "commands/vault_command_fixture.h"
#include "commands/vault_events.h"
#include "commands/vault_runtime.h"
#include "commands/version_snapshots.h"
#include "history/snapshot.h"
#include "history/version_store.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::Reply;

// Tests the rename and move commands by their replies, their events and the note texts handed to
// the version keeper. One fixture records those texts together with the number of events already
// sent, which exposes the order of snapshot, file write and event. A second fixture passes them to
// the real history store and reads the versions back. Another test calls emit_links_rewritten
// directly to compare payloads byte for byte. The helper below lists an object's keys in stored
// order, so the tests can check both which keys an event has and their order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class MoveCommandsTest : public testing::VaultCommandTest {
 protected:
  // The keeper is installed globally and captures this, so the destructor has to replace it with
  // an empty one before the members it uses are gone. Its last parameter, the batch, is not needed
  // for recording.
  MoveCommandsTest() {
    activate(vault_);
    install_version_keeper(
        [this](const std::string&, const std::string& id, std::string_view text, uint32_t,
               history::VersionBatch*) {
          std::lock_guard<std::mutex> hold(mutex_);
          // Snapshots are taken before the note is replaced and before its event is sent.
          snapshots_.push_back({id, std::string(text), host_.events().size(),
                                watched_.empty() ? std::string() : read_file(watched_)});
        });
  }
  ~MoveCommandsTest() override { install_version_keeper({}); }

  struct Snapshot {
    std::string id;
    std::string text;
    // The number of events the host had received when the snapshot was taken. An event at index i
    // was still unsent if this value is at most i.
    size_t events_before;
    std::string on_disk;  // the watched note's file when the snapshot was taken
  };
  // When set, the keeper reads this file at each snapshot. An empty path skips the read and leaves
  // on_disk empty.
  fs::path watched_;
  // Guards snapshots_, which the keeper fills while a command runs and the test reads afterwards;
  // both sides take it.
  std::mutex mutex_;
  std::vector<Snapshot> snapshots_;
};

TEST_F(MoveCommandsTest, RenameNoteAnnouncesTheMoveThenEachRewrittenNote) {
  fs::path alpha = write_note("alpha.md", testing::note_text("a1", "Alpha", "# Alpha\n\ntext"));
  fs::path linker = write_note("linker.md", testing::note_text("l1", "Linker", "see [[Alpha]]"));
  // This note has no frontmatter and therefore no id. Its link must still be rewritten and
  // announced, but it cannot have a version history.
  fs::path plain = write_note("plain.md", "no id here, see [[Alpha]]\n");
  // Both texts are read before the call, since the rename replaces the old contents that the event
  // and the snapshot are compared with.
  const std::string alpha_before = read_file(alpha);
  const std::string linker_before = read_file(linker);
  watched_ = linker;

  Reply renamed =
      call("rename_note",
           {{"vaultPath", vault_.string()}, {"path", alpha.string()}, {"newTitle", "Beta"}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  const std::string new_path = (vault_ / "Beta.md").string();
  EXPECT_EQ(renamed.json(), new_path);

  std::vector<testing::FakeHost::Event> events = host_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "vault-path-moved");
  const auto& moved = events[0].payload;
  EXPECT_EQ(keys_of(moved),
            (std::vector<std::string>{"vault_path", "old_path", "new_path", "old_raw", "new_raw",
                                      "old_title", "new_title"}));
  EXPECT_EQ(moved["old_path"], alpha.string());
  EXPECT_EQ(moved["new_path"], new_path);
  EXPECT_EQ(moved["old_raw"], alpha_before);
  EXPECT_EQ(moved["new_raw"], read_file(new_path));
  EXPECT_EQ(moved["old_title"], "Alpha");
  EXPECT_EQ(moved["new_title"], "Beta");

  // The order of the two rewritten notes is left open, so their paths go into a set. The index of
  // the linker's event is kept for the ordering check at the end.
  std::set<std::string> rewritten;
  size_t linker_event = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "vault-links-rewritten");
    const auto& p = events[i].payload;
    EXPECT_EQ(keys_of(p),
              (std::vector<std::string>{"vault_path", "path", "old_raw", "new_raw", "renames"}));
    EXPECT_EQ(p["vault_path"], vault_.string());
    // The announced text must equal what is on disk, so a listener can use the payload without
    // reading the file again.
    EXPECT_EQ(p["new_raw"], read_file(p["path"].get<std::string>()));
    ASSERT_EQ(p["renames"].size(), 1u);
    EXPECT_EQ(keys_of(p["renames"][0]),
              (std::vector<std::string>{"old_ref", "new_ref", "old_title", "new_title",
                                        "title_rules", "file_rules"}));
    rewritten.insert(p["path"]);
    if (p["path"] == linker.string()) linker_event = i;
  }
  EXPECT_EQ(rewritten, (std::set<std::string>{linker.string(), plain.string()}));
  EXPECT_NE(read_file(linker).find("[[Beta]]"), std::string::npos);

  // Only the note with an id gets a snapshot, with its text from before the rewrite.
  std::lock_guard<std::mutex> hold(mutex_);
  ASSERT_EQ(snapshots_.size(), 1u);
  EXPECT_EQ(snapshots_[0].id, "l1");
  EXPECT_EQ(snapshots_[0].text, linker_before);
  EXPECT_EQ(snapshots_[0].on_disk, linker_before);
  // If the linker's event has index 1, the snapshot may have seen 0 or 1 events. A count of 2
  // would mean that the event went out before the old text was kept.
  EXPECT_LE(snapshots_[0].events_before, linker_event);
}

// A wide rewrite sends one event per note in the order of the pass, each with the text it always
// had: the note's texts whole, odd bytes included, and the rules.
TEST(LinksRewrittenEvents, ManyNotesAreSentInOrderWithTheirExactTexts) {
  // Stores payloads as raw strings in arrival order. Parsing them would hide differences in
  // escaping or key order, which are what this test looks for.
  struct Recorder final : base::EventSink {
    void emit(std::string_view name, std::string payload) override {
      std::lock_guard<std::mutex> hold(mutex);
      sent.emplace_back(std::string(name), std::move(payload));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> sent;
  } recorder;
  vault::LinkRewriteResult result;
  vault::RenameRule rule;
  // The quotes inside the reference and the title make sure that the rename rules, shared by all
  // the events, are escaped too.
  rule.old_ref = "Folder/Old \"one\"";
  rule.new_ref = "Folder/New";
  rule.old_title = "Old \"one\"";
  rule.new_title = "New";
  rule.title_rules = true;
  result.renames.push_back(rule);
  // The two conditions have different periods, so odd texts and odd folders occur alone and
  // together. For i = 9 just the text is odd, for i = 10 just the folder, for i = 15 both, and for
  // i = 8 neither, which gives the path /v/F1/N8.md.
  for (int i = 0; i < 700; ++i) {
    const std::string odd = i % 3 == 0 ? std::string("\xff\x01\ttab") : "日本 \\ \"q\"\n";
    // Paths read from disk need not be UTF-8 either, and may hold what JSON escapes.
    const std::string folder = i % 5 == 0 ? "\xfe\"F\\" : "F";
    result.rewritten.push_back(
        vault::RewrittenNote{fmt::format("/v/{}{}/N{}.md", folder, i % 7, i),
                             fmt::format("[[Old]] {} {}\n", odd, i),
                             fmt::format("[[New]] {} {}\n", odd, i)});
  }
  emit_links_rewritten(recorder, "/v", result);
  ASSERT_EQ(recorder.sent.size(), result.rewritten.size());
  for (size_t i = 0; i < result.rewritten.size(); ++i) {
    // The expected payload is built key by key in the order listeners receive it and dumped with
    // dump_compact. The emitted string must match it exactly, including how bytes that are not
    // valid UTF-8 are written.
    records::OrderedJson payload = records::OrderedJson::object();
    payload["vault_path"] = "/v";
    payload["path"] = result.rewritten[i].path;
    payload["old_raw"] = result.rewritten[i].old_raw;
    payload["new_raw"] = result.rewritten[i].new_raw;
    payload["renames"] = records::OrderedJson::array({vault::to_json(rule)});
    EXPECT_EQ(recorder.sent[i].first, "vault-links-rewritten");
    ASSERT_EQ(recorder.sent[i].second, records::dump_compact(payload)) << i;
  }
}

// With the real version store: every note the rename rewrote keeps its old text as exactly one
// named version, made durable with the batch, and no temporary file is left in the history.
class RenameVersionsTest : public testing::VaultCommandTest {
 protected:
  RenameVersionsTest() {
    activate(vault_);
    // Forwards the text to the real store. The batch is passed on so that the snapshots of one
    // rename are completed together; dropping it would leave that path untested.
    install_version_keeper([](const std::string& vault, const std::string& id,
                              std::string_view text, uint32_t max, history::VersionBatch* batch) {
      history::snapshot_note_version(vault, id, text, max, history::system_now, batch);
    });
  }
  ~RenameVersionsTest() override { install_version_keeper({}); }
};

TEST_F(RenameVersionsTest, EveryRewrittenNoteKeepsItsOldTextAsOneNamedVersion) {
  fs::path hub = write_note("Hub.md", testing::note_text("hub", "Hub", "# Hub\n"));
  std::map<std::string, std::string> before;  // id -> text
  for (int i = 0; i < 40; ++i) {
    // The two-digit suffix keeps all 40 ids distinct and of equal length. The notes are spread
    // over four folders, so i = 5 becomes F1/N5.md.
    const std::string id = fmt::format("0f8fad5b-d9cb-469f-a165-7086772895{:02d}", i);
    const fs::path note = write_note(fmt::format("F{}/N{}.md", i % 4, i),
                                     testing::note_text(id, fmt::format("N{}", i), "see [[Hub]]"));
    // The text is read back from disk, so the later comparison covers the exact bytes the rename
    // found.
    before[id] = read_file(note);
  }
  Reply renamed =
      call("rename_note",
           {{"vaultPath", vault_.string()}, {"path", hub.string()}, {"newTitle", "Core"}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  for (const auto& [id, text] : before) {
    auto versions = history::get_note_versions(vault_, id);
    ASSERT_TRUE(versions.ok()) << versions.error();
    // Exactly one version is expected: none would mean lost text, two a repeated snapshot. The
    // fatal assertion also protects the access to the first element below.
    ASSERT_EQ(versions->size(), 1u) << id;
    auto kept = history::get_note_version_content(vault_, id, (*versions)[0].timestamp);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, text) << id;
  }
  for (const auto& entry : fs::recursive_directory_iterator(vault_ / ".orvelle" / "history")) {
    // rfind with position 0 can match just at the start of the name, so a result of 0 means that
    // the name begins with the temporary prefix.
    EXPECT_NE(entry.path().filename().string().rfind(".orvelle-", 0), 0u) << entry.path();
  }
}

// Every move reads the whole vault and may hold many notes' texts: afterwards the free heap goes
// back to the system.
TEST_F(MoveCommandsTest, EachMoveAsksForTheFreeHeapToBeReleased) {
  write_note("alpha.md", testing::note_text("a1", "Alpha", "# Alpha\n"));
  write_note("linker.md", testing::note_text("l1", "Linker", "see [[Alpha]]"));
  fs::create_directories(vault_ / "Box");
  fs::create_directories(vault_ / "Shelf");
  const std::string vault = vault_.string();
  struct Case {
    std::string command;
    nlohmann::json args;
  };
  // The cases form a chain and must run in this order. alpha.md becomes Beta.md, which moves into
  // Box; Box is renamed to Crate, and Crate moves into Shelf. A failed step leaves the next one
  // without its source path, hence the fatal assertion in the loop.
  const std::vector<Case> cases = {
      {"rename_note",
       {{"vaultPath", vault}, {"path", (vault_ / "alpha.md").string()}, {"newTitle", "Beta"}}},
      {"move_note",
       {{"vaultPath", vault},
        {"notePath", (vault_ / "Beta.md").string()},
        {"destNotebook", (vault_ / "Box").string()}}},
      {"rename_notebook",
       {{"vaultPath", vault}, {"path", (vault_ / "Box").string()}, {"newName", "Crate"}}},
      {"move_notebook",
       {{"vaultPath", vault},
        {"notebookPath", (vault_ / "Crate").string()},
        {"destParent", (vault_ / "Shelf").string()}}},
  };
  for (const Case& c : cases) {
    // The counter is read again for each case, so a request made by an earlier move cannot make a
    // later one pass.
    const size_t before = heap_release().requests();
    Reply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.text;
    EXPECT_GT(heap_release().requests(), before) << c.command;
  }
}

// The destination is the notebook the note is already in, so its path stays the same and no link
// needs rewriting. The move is still announced, with three keys instead of the seven that a note
// rename sends, because it carries no texts or titles.
TEST_F(MoveCommandsTest, AMoveSendsThreeKeysAndNoLinkEventWhenNothingChanged) {
  fs::create_directories(vault_ / "Ideas");
  fs::path note = write_note("Ideas/n.md", testing::note_text("n1", "N", "# N"));
  Reply moved = call("move_note", {{"vaultPath", vault_.string()},
                                   {"notePath", note.string()},
                                   {"destNotebook", (vault_ / "Ideas").string()}});
  ASSERT_TRUE(moved.ok) << moved.text;
  std::vector<testing::FakeHost::Event> events = host_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "vault-path-moved");
  EXPECT_EQ(keys_of(events[0].payload),
            (std::vector<std::string>{"vault_path", "old_path", "new_path"}));
}

// An unchanged name is a success and not a clash with the existing folder: the reply is the same
// path, and the move is still announced once.
TEST_F(MoveCommandsTest, RenamingANotebookToItsOwnNameAnswersItsPath) {
  fs::path notebook = vault_ / "Work";
  fs::create_directories(notebook);
  Reply renamed =
      call("rename_notebook",
           {{"vaultPath", vault_.string()}, {"path", notebook.string()}, {"newName", "Work"}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(renamed.json(), notebook.string());
  ASSERT_EQ(host_.events_named("vault-path-moved").size(), 1u);
}

TEST_F(MoveCommandsTest, AFailedRenameAnnouncesNothingAndReleasesTheLock) {
  fs::path a = write_note("a.md", testing::note_text("a", "A", "# A"));
  write_note("B.md", testing::note_text("b", "B", "# B"));
  Reply failed = call("rename_note",
                      {{"vaultPath", vault_.string()}, {"path", a.string()}, {"newTitle", "B"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(state_.write_lock->is_held());
  // A second rename to a free name shows that the failed one left nothing behind that blocks later
  // work.
  Reply next = call("rename_note",
                    {{"vaultPath", vault_.string()}, {"path", a.string()}, {"newTitle", "C"}});
  EXPECT_TRUE(next.ok) << next.text;
}

// The fixture's vault stays active while the command names another one that is merely saved. The
// event must carry that other vault's path, so that windows can tell which vault changed.
TEST_F(MoveCommandsTest, ASavedInactiveVaultIsAccepted) {
  fs::path other = root_ / "other";
  fs::create_directories(other / "Sub");
  testing::write_file(other / "n.md", testing::note_text("n", "N", "# N"));
  save_vault(other);
  Reply moved = call("move_note", {{"vaultPath", other.string()},
                                   {"notePath", (other / "n.md").string()},
                                   {"destNotebook", (other / "Sub").string()}});
  ASSERT_TRUE(moved.ok) << moved.text;
  EXPECT_TRUE(fs::exists(other / "Sub" / "n.md"));
  EXPECT_EQ(host_.events()[0].payload["vault_path"], other.string());
}

}  // namespace
}  // namespace orvelle::commands
