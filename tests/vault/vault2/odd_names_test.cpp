// Names at the edges of what the vault accepts: the longest a file system allows, wide
// characters, a leading dot. Each goes through every command that names or moves a note, and
// whatever the user named comes back unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vault/note_list.h"
#include "vault/note_rename.h"
#include "vault/notebooks.h"
#include "vault/notes.h"
#include "vault/trash.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;
using testing::note_text;
using testing::TempVault;

// times counts pieces, not bytes: a three-byte character repeated 84 times gives 252 bytes, and
// ".md" brings the name to 255.
std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// One title and the file name it must produce. A leading dot would hide the file, so it becomes a
// dash: ".config" gives "-config.md", and ".." gives "-." plus ".md", which is "-..md". The title
// itself keeps its dots.
struct NameCase {
  std::string label;
  std::string title;
  std::string file_name;  // what the store names the note's file
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise dump the whole struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// 252 + ".md" is the longest name a Linux file system takes.
const NameCase kNames[] = {
    {"latin_255_bytes", repeated("a", 252), repeated("a", 252) + ".md"},
    {"cjk_255_bytes", repeated("\xe6\xbc\xa2", 84), repeated("\xe6\xbc\xa2", 84) + ".md"},
    {"cjk_66_characters", repeated("\xe5\xad\x97", 66), repeated("\xe5\xad\x97", 66) + ".md"},
    {"leading_dot", ".config", "-config.md"},
    {"only_dots", "..", "-..md"},
};

class OddNames : public ::testing::TestWithParam<NameCase> {
 protected:
  // Returns bare file names, sorted so that comparisons do not depend on the order of the walk.
  // The folder part is dropped, so tests that care about location compare full paths instead.
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const fs::path& note : walk_vault_notes(vault_.root())) {
      names.push_back(note.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempVault vault_;
};

// Runs one note through its whole life, each step starting from the state the last one left.
// created->path is the fixed point: renaming back and restoring must both return exactly that
// path.
TEST_P(OddNames, CreateRenameTrashRestoreAndDelete) {
  const NameCase& c = GetParam();
  auto created = create_note(vault_.root(), std::nullopt, c.title);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(fs::path(created->path).filename().string(), c.file_name);
  EXPECT_EQ(created->meta.title, c.title);
  EXPECT_EQ(listed_names(), std::vector<std::string>{c.file_name}) << "listed and not hidden";

  // Away to an ordinary name and back again.
  auto away = rename_note(vault_.root(), created->path, "Plain");
  ASSERT_TRUE(away.ok()) << away.error();
  auto back = rename_note(vault_.root(), away->new_path, c.title);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->new_path, created->path);
  EXPECT_EQ(listed_names(), std::vector<std::string>{c.file_name});

  // A 255-byte name leaves no room for an added prefix or suffix, so a trash that lengthened the
  // name would be refused by the file system here.
  ASSERT_TRUE(delete_note(vault_.root(), created->path).ok());
  EXPECT_TRUE(listed_names().empty());
  auto trash = get_trash(vault_.root());
  ASSERT_TRUE(trash.ok()) << trash.error();
  ASSERT_EQ(trash->notes.size(), 1u);
  EXPECT_TRUE(trash->notebooks.empty()) << "a trashed note is never shown as a notebook";
  EXPECT_EQ(trash->notes[0].meta.title, c.title);

  auto restored = restore_note(vault_.root(), trash->notes[0].path, std::nullopt);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(*restored, created->path) << "the user's own name comes back whole";
  EXPECT_EQ(listed_names(), std::vector<std::string>{c.file_name});
  EXPECT_TRUE(get_trash(vault_.root())->notes.empty());
  EXPECT_TRUE(fs::is_empty(vault_.root() / ".orvelle" / "trash")) << "nothing left behind";

  // Trashes the note a second time, which also shows that the restored file is an ordinary note
  // again. The permanent delete takes the path inside the trash, not the note's old path.
  ASSERT_TRUE(delete_note(vault_.root(), created->path).ok());
  auto again = get_trash(vault_.root());
  ASSERT_EQ(again->notes.size(), 1u);
  ASSERT_TRUE(permanent_delete(vault_.root(), again->notes[0].path).ok());
  EXPECT_TRUE(fs::is_empty(vault_.root() / ".orvelle" / "trash"));
  EXPECT_TRUE(listed_names().empty());
}

TEST_P(OddNames, NotebookOfThatNameTrashedAndRestored) {
  const NameCase& c = GetParam();
  // Swaps the three bytes of ".md" for three others, so the folder name is exactly as long as the
  // file name: "-config.md" becomes "-configxyz", and the 255-byte cases stay at the limit.
  const std::string folder_name = c.file_name.substr(0, c.file_name.size() - 3) + "xyz";
  // Placed below "Work" so that a restore has to find the original parent; putting the notebook
  // back at the vault root would fail the path comparison.
  const fs::path notebook = vault_.mkdir("Work/" + folder_name);
  vault_.write(notebook / "inside.md", note_text("inside"));
  ASSERT_TRUE(delete_notebook(vault_.root(), notebook).ok());
  auto trash = get_trash(vault_.root());
  ASSERT_TRUE(trash.ok()) << trash.error();
  ASSERT_EQ(trash->notebooks.size(), 1u);
  EXPECT_EQ(trash->notebooks[0].name, folder_name);
  EXPECT_EQ(trash->notebooks[0].note_count, 1u);
  auto restored = restore_notebook(vault_.root(), trash->notebooks[0].path);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(fs::path(*restored), notebook);
  EXPECT_TRUE(fs::exists(notebook / "inside.md"));
  EXPECT_TRUE(fs::is_empty(vault_.root() / ".orvelle" / "trash"));
}

// A link to a note is another name for that note: lists show the note once, under its own
// path, and every command given the link works on the note it points to. The link is never
// replaced by a copy carrying the same id.
class LinkedNote : public ::testing::Test {
 protected:
  void SetUp() override {
    inbox_ = vault_.write("Inbox.md", note_text("Inbox", "first line\n"));
    // The target is relative, so it is resolved from the folder that holds the link, here the
    // vault root.
    link_ = vault_.root() / "link.md";
    fs::create_symlink("Inbox.md", link_);
  }
  // Regular files of the vault (outside its hidden folder) that carry the note's id.
  size_t files_with_id() {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(vault_.root())) {
      // The iterator still descends into the hidden folder; its entries are merely not counted. A
      // note in the trash therefore does not add to the total.
      if (entry.path().string().find("/.orvelle") != std::string::npos) continue;
      // is_regular_file follows links, so without the is_symlink test the link would count as a
      // second copy of the note.
      if (!entry.is_symlink() && entry.is_regular_file() &&
          TempVault::read(entry.path()).find("11111111-2222-4333-8444-555555555555") !=
              std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  TempVault vault_;
  fs::path inbox_;
  fs::path link_;
};

TEST_F(LinkedNote, ListedOnceUnderTheNotesOwnPath) {
  // Comparing the whole list, not just looking for the inbox, is what proves that link.md has no
  // entry of its own.
  EXPECT_EQ(walk_vault_notes(vault_.root()), std::vector<fs::path>{inbox_});
  auto rows = scan_notes(vault_.root(), vault_.root());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, inbox_.string());
}

TEST_F(LinkedNote, SavedThroughTheLinkAndRenamedAsTheNote) {
  auto note = load_note(link_, link_.string());
  ASSERT_TRUE(note.ok());
  // Both the load and the save are given the link's path. The new text must turn up in Inbox.md,
  // and a save that put a fresh file over the path it was given would destroy the link.
  auto saved =
      save_note_checked(vault_.root(), link_, note->meta, note->content + "\nsecond", note->raw);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(fs::is_symlink(link_)) << "the link stays a link";
  EXPECT_NE(TempVault::read(inbox_).find("second"), std::string::npos);

  auto renamed = rename_note(vault_.root(), link_, "Renamed");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(fs::path(renamed->new_path), vault_.root() / "Renamed.md");
  EXPECT_FALSE(fs::exists(inbox_)) << "the note itself took the new name";
  // is_symlink looks at the link itself and not at its target, so it holds even if the link now
  // leads nowhere; fs::exists would not do here.
  EXPECT_TRUE(fs::is_symlink(link_)) << "the link was not replaced by a copy";
  EXPECT_EQ(files_with_id(), 1u) << "one note, one id";
  EXPECT_NE(TempVault::read(vault_.root() / "Renamed.md").find("title: Renamed"),
            std::string::npos);
}

TEST_F(LinkedNote, MovedDuplicatedAndTrashedAsTheNote) {
  const fs::path folder = vault_.mkdir("Folder");
  auto moved = move_note(vault_.root(), link_, folder);
  ASSERT_TRUE(moved.ok()) << moved.error();
  // The note keeps its own file name in the new folder and does not take the link's name.
  EXPECT_EQ(fs::path(moved->new_path), folder / "Inbox.md");
  EXPECT_TRUE(fs::is_symlink(link_));
  EXPECT_EQ(files_with_id(), 1u);

  // A link to "Inbox.md" leads nowhere once the note is in Folder, so it is made again with the
  // new target before the next commands use it.
  fs::remove(link_);
  fs::create_symlink("Folder/Inbox.md", link_);
  auto copy = duplicate_note(vault_.root(), link_);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(fs::path(copy->path), folder / "Inbox copy.md") << "beside the note it points to";

  // Deleting through the link trashes the note it points to and leaves the link where it was. The
  // duplicate stays out of the trash, hence the single row below.
  ASSERT_TRUE(delete_note(vault_.root(), link_).ok());
  EXPECT_FALSE(fs::exists(folder / "Inbox.md"));
  EXPECT_TRUE(fs::is_symlink(link_));
  auto trash = get_trash(vault_.root());
  ASSERT_EQ(trash->notes.size(), 1u);
  EXPECT_EQ(trash->notes[0].meta.title, "Inbox");
}

// The label becomes part of the test's name, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, OddNames, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return info.param.label; });

// A name that is not UTF-8 cannot travel as text to the interface and back, so the lists leave
// it out; the store itself still handles it by its real bytes.
TEST(NonUtf8Names, LeftOutOfListsAndKeptWholeInTheTrash) {
  TempVault vault;
  // Neither byte is valid here: 0xE9 opens a three-byte sequence but a space follows, and 0xFF
  // does not occur in UTF-8 at all.
  const std::string raw_name = "caf\xe9 \xff.md";
  const fs::path odd = vault.write(raw_name, note_text("odd"));
  const fs::path plain = vault.write("plain.md", note_text("plain"));

  auto rows = scan_notes(vault.root(), std::nullopt);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, plain.string());
  auto folder_rows = scan_notes(vault.root(), vault.root());
  ASSERT_TRUE(folder_rows.ok());
  EXPECT_EQ(folder_rows->size(), 1u) << "one folder's list leaves it out too";
  for (const fs::path& note : walk_vault_notes(vault.root())) EXPECT_NE(note, odd);
  // A folder with such a name is left out together with everything in it, even though "inside.md"
  // is a plain name.
  vault.write("Bad \xfe folder/inside.md", note_text("inside"));
  vault.mkdir("Good");
  auto tree = get_notebooks(vault.root());
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->size(), 1u);
  EXPECT_EQ((*tree)[0].name, "Good");
  EXPECT_EQ(walk_vault_notes(vault.root()), std::vector<fs::path>{plain}) << "nor its notes";

  ASSERT_TRUE(delete_note(vault.root(), odd).ok());
  fs::path trashed;
  // The trash listing leaves this note out, so its path is taken from the folder directly. The
  // loop keeps the last entry it sees, which relies on the single delete above having left one
  // entry.
  for (const auto& entry : fs::directory_iterator(vault.root() / ".orvelle" / "trash")) {
    trashed = entry.path();
  }
  ASSERT_FALSE(trashed.empty());
  EXPECT_TRUE(get_trash(vault.root())->notes.empty()) << "no row that no command could open";
  auto restored = restore_note(vault.root(), trashed, std::nullopt);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_TRUE(fs::exists(odd)) << "restored under its own bytes, not U+FFFD";
}

}  // namespace
}  // namespace orvelle::vault
