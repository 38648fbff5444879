// read_note, save_note, create_note, duplicate_note and the interface state commands, called
// through the dispatcher on a temporary vault.
#include <mutex>

#include "commands/vault_command_fixture.h"
#include "commands/version_snapshots.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::Reply;

// One call of the version keeper with its arguments copied. `text` owns its characters because the
// keeper is handed only a string_view, which need not outlive the call. The batch pointer is not
// recorded.
struct Snapshot {
  std::string vault;
  std::string id;
  std::string text;
  uint32_t max_versions;
};

// Records the snapshots the commands ask for.
class SnapshotLog {
 public:
  // The installed callback captures `this`, so the log has to stay at one address for as long as
  // the keeper is in place. The mutex is there because commands go through an executor while the
  // test reads the list from its own thread.
  SnapshotLog() {
    install_version_keeper([this](const std::string& vault, const std::string& id,
                                  std::string_view text, uint32_t max, history::VersionBatch*) {
      std::lock_guard<std::mutex> hold(mutex_);
      taken_.push_back({vault, id, std::string(text), max});
    });
  }
  // Installing an empty keeper drops the callback that points at this object; otherwise a later
  // save would push into a destroyed log.
  ~SnapshotLog() { install_version_keeper({}); }
  // Returns a copy made under the lock, so a test can look through it without holding up the
  // keeper.
  std::vector<Snapshot> taken() {
    std::lock_guard<std::mutex> hold(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::vector<Snapshot> taken_;
};

// Every test starts with `vault_` active and a keeper installed. `snapshots_` belongs to the
// derived class, so it goes before the base destructor shuts the dispatcher and executor down.
// That order relies on call() having waited for each answer, with no save still running when the
// log disappears.
class NoteCommandsTest : public testing::VaultCommandTest {
 protected:
  NoteCommandsTest() { activate(vault_); }

  // `expected` is the text the caller believes is on disk, sent as expectedRaw. The helper fixes
  // the id at "n1", so the note should be written by note_text with that id; a test that needs
  // another id has to build its own arguments.
  nlohmann::json save_args(const fs::path& note, std::string body, std::string expected,
                           std::string title = "A") {
    return testing::save_note_args(vault_, note, std::move(body), std::move(expected),
                                   std::move(title));
  }

  SnapshotLog snapshots_;
};

// note_text ends the file with a newline after the body. `content` comes back without the
// frontmatter and without that newline, while `raw` has to equal the file byte for byte, since
// save_note later compares against it.
TEST_F(NoteCommandsTest, ReadNoteInTheVaultAndInItsTrash) {
  fs::path note = write_note("Ideas/a.md", testing::note_text("n1", "A", "# A\n\nbody"));
  Reply read = call("read_note", {{"vaultPath", vault_.string()}, {"path", note.string()}});
  ASSERT_TRUE(read.ok) << read.text;
  auto json = read.json();
  EXPECT_EQ(json["path"], note.string());
  EXPECT_EQ(json["meta"]["id"], "n1");
  EXPECT_EQ(json["content"], "# A\n\nbody");
  EXPECT_EQ(json["raw"], read_file(note));
  // Reply parses into ordered_json, so this checks the order of the keys in the answer as well as
  // their names. A plain nlohmann::json would sort them and put "content" first.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "meta", "content", "raw"}));

  // The trash is the one place under .orvelle shown to be readable here. The note in the
  // attachments folder exists too, so its refusal comes from where it lies and not from a missing
  // file.
  fs::path trashed = write_note(".orvelle/trash/20240101000000000_x_b.md", "# B\n");
  EXPECT_TRUE(call("read_note", {{"vaultPath", vault_.string()}, {"path", trashed.string()}}).ok);
  fs::path hidden = write_note(".orvelle/attachments/c.md", "# C\n");
  Reply refused = call("read_note", {{"vaultPath", vault_.string()}, {"path", hidden.string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Path must be an item inside the active vault trash");
}

TEST_F(NoteCommandsTest, ReadNoteErrors) {
  Reply missing = call(
      "read_note", {{"vaultPath", vault_.string()}, {"path", (vault_ / "missing.md").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "No such file or directory");

  // The added slash names the same folder, yet the vault is unknown: the path has to be spelled as
  // it was saved. The note path is no good either, so the answer also shows that the vault is
  // judged first.
  Reply unknown = call("read_note", {{"vaultPath", vault_.string() + "/"}, {"path", "/x.md"}});
  EXPECT_EQ(unknown.text, "Unknown vault");

  // A required argument that is left out fails with a message naming both the argument and the
  // command. Only that part is matched, so the wording around it may change.
  Reply no_path = call("read_note", {{"vaultPath", vault_.string()}});
  EXPECT_FALSE(no_path.ok);
  EXPECT_NE(no_path.text.find("invalid args `path` for command `read_note`"), std::string::npos)
      << no_path.text;
}

// The same arguments are sent before and after the file is allowed, so the permission is the only
// difference between the refusal and the answer.
TEST_F(NoteCommandsTest, AnOutsideNoteIsReadOnlyOnceTheUserPickedIt) {
  const fs::path outside = root_ / "outside" / "picked.md";
  testing::write_file(outside, "# Outside\n");
  const fs::path text_file = root_ / "outside" / "picked.txt";
  testing::write_file(text_file, "text");
  nlohmann::json args = {{"vaultPath", vault_.string()}, {"path", outside.string()}};
  Reply refused = call("read_note", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Path was not selected by the user");

  // The file scope is shared by the whole process and this test does not take its entries back.
  // Both paths lie under the test's own temporary root, which keeps them from matching files of
  // other tests.
  platform::FileScope::global().allow_file(outside);
  platform::FileScope::global().allow_file(text_file);
  Reply read = call("read_note", args);
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.json()["path"], outside.string());
  EXPECT_EQ(read.json()["content"], "# Outside");
  // The text file was allowed as well, so this refusal comes from the Markdown check and not from
  // the file scope.
  Reply not_markdown =
      call("read_note", {{"vaultPath", vault_.string()}, {"path", text_file.string()}});
  EXPECT_EQ(not_markdown.text, "Note path must point to a Markdown file");
}

// Follows one save all the way: the new body reaches the disk, the old file text reaches the
// keeper, and the returned raw text is good enough to start the next save.
TEST_F(NoteCommandsTest, SaveWritesSnapshotsThePreviousTextAndRereads) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\nold"));
  const std::string before = read_file(note);
  {
    // The inner block releases the config lock before the command is sent. The command needs the
    // same config, so a lock held while waiting for the answer would leave both sides stuck until
    // the call times out.
    auto config = state_.config.lock();
    (*config)->max_versions_per_note = 7;
  }
  Reply saved = call("save_note", save_args(note, "# A\n\nnew", before));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.json()["raw"], read_file(note));
  EXPECT_EQ(saved.json()["content"], "# A\n\nnew");
  // Exactly one snapshot, holding the full file as it was before the save, frontmatter included.
  // The 7 set above arrives as the limit, which shows it is read from the config at the time of
  // the save.
  std::vector<Snapshot> taken = snapshots_.taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].vault, vault_.string());
  EXPECT_EQ(taken[0].id, "n1");
  EXPECT_EQ(taken[0].text, before);
  EXPECT_EQ(taken[0].max_versions, 7u);

  // The editor's next save carries the raw text it got back.
  Reply next = call("save_note", save_args(note, "# A\n\nnewer", saved.json()["raw"]));
  EXPECT_TRUE(next.ok) << next.text;
}

// The expected text differs from the file by one trailing space, which is enough for a conflict:
// the comparison is exact. A refused save must leave both the file and the history alone.
TEST_F(NoteCommandsTest, AStaleSaveIsRefusedAndWritesNothing) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\nold"));
  const std::string on_disk = read_file(note);
  Reply conflict = call("save_note", save_args(note, "# A\n\nmine", on_disk + " "));
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.text,
            "Save conflict: note changed on disk. Your edits have not been written.");
  EXPECT_EQ(read_file(note), on_disk);
  EXPECT_TRUE(snapshots_.taken().empty());
}

// The arguments spell the dates with "Z" and the file with "+00:00". They name the same instant,
// so this does not count as a change: the file keeps its exact bytes, its modified date included.
TEST_F(NoteCommandsTest, AnUnchangedSaveTakesNoSnapshot) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\nsame"));
  const std::string on_disk = read_file(note);
  Reply saved = call("save_note", save_args(note, "# A\n\nsame", on_disk));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.json()["raw"], on_disk);
  EXPECT_EQ(read_file(note), on_disk);
  EXPECT_TRUE(snapshots_.taken().empty());
}

// Autosaves of a note whose frontmatter does not read: the editor sends back the empty id it
// read. Nothing may be rewritten while nothing changed, and no version may go to a history
// folder that no id in the note leads to.
TEST_F(NoteCommandsTest, AutosavesOfAnUnreadableBlockMakeNoVersionsUnderMadeUpIds) {
  // The second colon makes `Re: budget` invalid as a plain YAML value, so the block cannot be read
  // and the id comes back empty.
  const std::string broken = "---\ntitle: Re: budget\n---\nbody";
  fs::path note = write_note("a.md", broken);
  Reply read = call("read_note", {{"vaultPath", vault_.string()}, {"path", note.string()}});
  ASSERT_TRUE(read.ok) << read.text;
  nlohmann::json meta = read.json()["meta"];
  ASSERT_EQ(meta["id"], "");
  // Sends back the meta that read_note returned. save_args would put in the id "n1" and miss the
  // case under test.
  auto save = [&](std::string body, std::string expected) {
    return call("save_note", {{"vaultPath", vault_.string()},
                              {"path", note.string()},
                              {"meta", meta},
                              {"body", std::move(body)},
                              {"expectedRaw", std::move(expected)}});
  };
  // Both rounds expect the same text. The second one passes the conflict check only if the first
  // left the file untouched.
  for (int autosave = 0; autosave < 2; ++autosave) {
    Reply same = save("body", broken);
    ASSERT_TRUE(same.ok) << same.text;
    EXPECT_EQ(same.json()["raw"], broken);
  }
  EXPECT_EQ(read_file(note), broken);
  Reply changed = save("more body", broken);
  ASSERT_TRUE(changed.ok) << changed.text;
  // rfind with position 0 can match only at the start, so this is a prefix test: the unreadable
  // block must survive a real edit unaltered.
  EXPECT_EQ(read_file(note).rfind("---\ntitle: Re: budget\n---\n", 0), 0u);
  Reply again = save("more body", changed.json()["raw"]);
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.json()["raw"], changed.json()["raw"]);
  // Even the save that did change the body gives no snapshot, as the note has no id to file it
  // under.
  EXPECT_TRUE(snapshots_.taken().empty());
}

// `root_` is the parent of the vault, so the note does lie below the given path. That is not
// enough; the vault itself has to be one the config knows.
TEST_F(NoteCommandsTest, SaveForAVaultNeitherActiveNorSavedTouchesNothing) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\nold"));
  const std::string on_disk = read_file(note);
  nlohmann::json args = save_args(note, "# A\n\nnew", on_disk);
  args["vaultPath"] = root_.string();
  Reply refused = call("save_note", args);
  EXPECT_EQ(refused.text, "Unknown vault");
  EXPECT_EQ(read_file(note), on_disk);
}

// A null notebook means the vault's top folder, whereas an empty string is taken as a path and
// refused. Callers must not swap one for the other.
TEST_F(NoteCommandsTest, CreateAndDuplicate) {
  Reply created =
      call("create_note",
           {{"vaultPath", vault_.string()}, {"notebookRelative", nullptr}, {"title", "First"}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.json()["path"], (vault_ / "First.md").string());
  EXPECT_TRUE(fs::exists(vault_ / "First.md"));

  Reply empty_notebook =
      call("create_note",
           {{"vaultPath", vault_.string()}, {"notebookRelative", ""}, {"title", "Second"}});
  EXPECT_EQ(empty_notebook.text, "Path must be a safe vault-relative path");

  fs::create_directories(vault_ / "Ideas");
  Reply in_notebook =
      call("create_note",
           {{"vaultPath", vault_.string()}, {"notebookRelative", "Ideas"}, {"title", "Plan"}});
  ASSERT_TRUE(in_notebook.ok) << in_notebook.text;
  // The copy stays in the notebook of its source, and both the file name and the title in the
  // frontmatter gain " copy".
  Reply copy = call("duplicate_note",
                    {{"vaultPath", vault_.string()}, {"path", in_notebook.json()["path"]}});
  ASSERT_TRUE(copy.ok) << copy.text;
  EXPECT_EQ(copy.json()["path"], (vault_ / "Ideas" / "Plan copy.md").string());
  EXPECT_EQ(copy.json()["meta"]["title"], "Plan copy");
}

// `other` is in the config, so the refusals below come from its not being active and not from its
// being unknown.
TEST_F(NoteCommandsTest, InterfaceStateIsForTheActiveVaultOnly) {
  fs::path other = root_ / "other";
  fs::create_directories(other / ".orvelle");
  save_vault(other);
  Reply defaults = call("load_vault_state", {{"vaultPath", vault_.string()}});
  ASSERT_TRUE(defaults.ok) << defaults.text;
  EXPECT_EQ(defaults.json()["sidebar_width"], 220.0);
  // Loading answers with defaults without creating the state file; only a save may write it.
  EXPECT_FALSE(fs::exists(vault_ / ".orvelle" / "state.json"));

  // The whole loaded state is sent back with one field altered, so the save gets every field that
  // the load returned.
  nlohmann::json state = defaults.json();
  state["sort_mode"] = "title";
  ASSERT_TRUE(call("save_vault_state", {{"vaultPath", vault_.string()}, {"vaultState", state}}).ok);
  EXPECT_EQ(call("load_vault_state", {{"vaultPath", vault_.string()}}).json()["sort_mode"],
            "title");

  Reply load_other = call("load_vault_state", {{"vaultPath", other.string()}});
  EXPECT_EQ(load_other.text, "Vault changed before loading its state");
  Reply save_other =
      call("save_vault_state", {{"vaultPath", other.string()}, {"vaultState", state}});
  EXPECT_EQ(save_other.text, "Vault changed before saving its state");
  EXPECT_FALSE(fs::exists(other / ".orvelle" / "state.json"));
}

}  // namespace
}  // namespace orvelle::commands
