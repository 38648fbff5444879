// The version commands through the dispatcher, and the versions that saves and link rewrites
// keep through them, on a temporary vault.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/vault_command_fixture.h"
#include "commands/version_snapshots.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Reply;

// Activates the vault for all tests here and reads the history folder directly from disk, so what
// the commands report can be checked against what they stored.
class HistoryCommandsTest : public testing::VaultCommandTest {
 protected:
  HistoryCommandsTest() {
    register_history_commands(registry_);
    activate(vault_);
  }
  // The version keeper is set through a free function and so outlives the fixture. Putting in an
  // empty one stops later tests from keeping versions through this one's.
  ~HistoryCommandsTest() override { install_version_keeper({}); }

  // Versions are stored in one folder per note id.
  fs::path history(const std::string& id) const { return vault_ / ".orvelle" / "history" / id; }

  // A missing folder gives an empty list: with an error_code the iterator reports the failure in
  // ec instead of throwing, and the loop does not start. The names are sorted because directory
  // order is unspecified.
  std::vector<std::string> versions_in(const std::string& id) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(history(id), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Reply list(const std::string& id) {
    return call("get_note_versions", {{"vaultPath", vault_.string()}, {"noteId", id}});
  }

  void set_max_versions(uint32_t max) {
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    (*config)->max_versions_per_note = max;
  }

  // expected is the note's text as the caller last saw it, so in a chain of saves it has to be the
  // raw text returned by the save before.
  nlohmann::json save_args(const fs::path& note, const std::string& body,
                           const std::string& expected) {
    return testing::save_note_args(vault_, note, body, expected);
  }
};

// The id in the call decides the folder, not the one in the note's frontmatter: the version is
// filed under "given" and nothing appears under "frontmatter-id".
TEST_F(HistoryCommandsTest, AnExplicitVersionIsFiledUnderTheGivenIdAndReadBack) {
  fs::path note = write_note("a.md", testing::note_text("frontmatter-id", "A", "# A\n\ntext"));
  Reply created =
      call("create_version",
           {{"vaultPath", vault_.string()}, {"path", note.string()}, {"noteId", "given"}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text, "null");
  EXPECT_TRUE(versions_in("frontmatter-id").empty());

  Reply listed = list("given");
  ASSERT_TRUE(listed.ok) << listed.text;
  const nlohmann::ordered_json rows = listed.json();
  ASSERT_EQ(rows.size(), 1u);
  const nlohmann::ordered_json& row = rows[0];
  // size() counts the keys of the JSON object, so a row carries size and timestamp and nothing
  // more.
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(row["size"], read_file(note).size());
  // The timestamp is also the key for reading the version back, so it is passed on exactly as
  // listed.
  const std::string timestamp = row["timestamp"];
  EXPECT_EQ(timestamp.back(), 'Z');

  Reply content =
      call("get_note_version_content",
           {{"vaultPath", vault_.string()}, {"noteId", "given"}, {"timestamp", timestamp}});
  ASSERT_TRUE(content.ok) << content.text;
  EXPECT_EQ(content.json(), read_file(note));
}

// The second save follows at once and adds no version, so after both there is just one, holding
// the text from before the first. create_version is not held back in that way and brings the count
// to 2.
TEST_F(HistoryCommandsTest, SavesKeepTheTextBeforeTheFirstSaveAndAnExplicitVersionIsAlwaysAdded) {
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A\n\noriginal"));
  const std::string original = read_file(note);
  Reply first = call("save_note", save_args(note, "# A\n\nfirst edit", original));
  ASSERT_TRUE(first.ok) << first.text;
  // The first save changed the file, so its raw text and no longer the original is what the second
  // has to expect.
  Reply second = call("save_note", save_args(note, "# A\n\nsecond edit", first.json()["raw"]));
  ASSERT_TRUE(second.ok) << second.text;

  ASSERT_EQ(versions_in("n1").size(), 1u);
  EXPECT_EQ(read_file(history("n1") / versions_in("n1")[0]), original);

  Reply created = call("create_version",
                       {{"vaultPath", vault_.string()}, {"path", note.string()}, {"noteId", "n1"}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(versions_in("n1").size(), 2u);
  Reply listed = list("n1");
  ASSERT_TRUE(listed.ok);
  // Newest first: the explicit version holds the text after the second save.
  Reply newest = call("get_note_version_content", {{"vaultPath", vault_.string()},
                                                   {"noteId", "n1"},
                                                   {"timestamp", listed.json()[0]["timestamp"]}});
  EXPECT_EQ(newest.json(), second.json()["raw"]);
}

// Renaming Alpha to Beta changes the link inside linker.md, a note the call does not name. Its
// earlier text must be kept under its own id l1, not under the renamed note's a1.
TEST_F(HistoryCommandsTest, ALinkRewriteKeepsTheLinkingNotesPreviousText) {
  write_note("alpha.md", testing::note_text("a1", "Alpha", "# Alpha"));
  fs::path linker = write_note("linker.md", testing::note_text("l1", "Linker", "see [[Alpha]]"));
  const std::string before = read_file(linker);
  Reply renamed = call("rename_note", {{"vaultPath", vault_.string()},
                                       {"path", (vault_ / "alpha.md").string()},
                                       {"newTitle", "Beta"}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  // Without an actual rewrite the checks on the kept version would prove nothing, so the test
  // stops here if the text is unchanged.
  ASSERT_NE(read_file(linker), before);
  ASSERT_EQ(versions_in("l1").size(), 1u);
  EXPECT_EQ(read_file(history("l1") / versions_in("l1")[0]), before);
}

// Four versions under a limit of 2 leave two. The note does not change in between, so equal text
// must not keep a version from being stored, or the count would stay at 1.
TEST_F(HistoryCommandsTest, ExplicitVersionsArePrunedToTheSetting) {
  set_max_versions(2);
  fs::path note = write_note("a.md", testing::note_text("n1", "A", "# A"));
  for (int i = 0; i < 4; ++i) {
    Reply created =
        call("create_version",
             {{"vaultPath", vault_.string()}, {"path", note.string()}, {"noteId", "n1"}});
    ASSERT_TRUE(created.ok) << created.text;
  }
  EXPECT_EQ(versions_in("n1").size(), 2u);
}

struct Refusal {
  std::string command;
  nlohmann::json args;  // vaultPath is added unless present
  std::string error;
};

class HistoryCommandsRefused : public HistoryCommandsTest,
                               public ::testing::WithParamInterface<Refusal> {};

// A refused command must leave no trace: no history folder, not even an empty one, and the write
// lock free for the next command.
TEST_P(HistoryCommandsRefused, AnswersTheErrorAndWritesNothing) {
  write_note("a.md", testing::note_text("n1", "A", "# A"));
  write_note("notes.txt", "plain");
  testing::write_file(root_ / "outside.md", testing::note_text("o1", "O", "# O"));
  nlohmann::json args = GetParam().args;
  if (!args.contains("vaultPath")) args["vaultPath"] = vault_.string();
  for (auto& [key, value] : args.items()) {
    if (value.is_string()) {
      std::string text = value;
      // The cases are built before the temporary vault exists, so they carry a marker instead of
      // its path. VAULT/a.md loses its first 6 characters and becomes a.md below the vault; value
      // is a reference, so args itself changes.
      if (text.rfind("VAULT/", 0) == 0) value = (vault_ / text.substr(6)).string();
    }
  }
  Reply reply = call(GetParam().command, args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, GetParam().error);
  EXPECT_FALSE(fs::exists(vault_ / ".orvelle" / "history"));
  EXPECT_FALSE(state_.write_lock->is_held());
}

// A note id names a folder, so "../n1", ".." and an id with a NUL are refused. That NUL literal is
// split because \01 would be read as a single octal escape. A well-formed timestamp gets as far as
// "Version not found", while "../../a.md" is refused for its form. outside.md does exist, so its
// place is the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Errors, HistoryCommandsRefused,
    ::testing::Values(
        Refusal{"get_note_versions",
                {{"vaultPath", "/not/a/vault"}, {"noteId", "n1"}},
                "Unknown vault"},
        Refusal{"get_note_versions", {{"noteId", "../n1"}}, "Invalid note ID"},
        Refusal{"get_note_version_content",
                {{"noteId", "n1"}, {"timestamp", "../../a.md"}},
                "Invalid version timestamp"},
        Refusal{"get_note_version_content",
                {{"noteId", "n1"}, {"timestamp", "2025-03-04T05:06:07.089Z"}},
                "Version not found"},
        Refusal{"create_version", {{"path", "VAULT/a.md"}, {"noteId", ".."}}, "Invalid note ID"},
        Refusal{"create_version",
                {{"path", "VAULT/a.md"},
                 {"noteId", std::string("n\0"
                                        "1",
                                        3)}},
                "Invalid note ID"},
        Refusal{"create_version",
                {{"path", "VAULT/notes.txt"}, {"noteId", "n1"}},
                "Note path must point to a Markdown file"},
        Refusal{"create_version",
                {{"path", "VAULT/../outside.md"}, {"noteId", "n1"}},
                "Path must stay inside the active vault"},
        Refusal{"create_version",
                {{"path", "VAULT/a.md"}},
                "invalid args `noteId` for command `create_version`: command create_version "
                "missing required key noteId"}));

}  // namespace
}  // namespace orvelle::commands
