// On Linux "\" is an ordinary character of a file name: a notebook called AC\DC (made by another
// program, or synced) must survive every store operation under that exact name.
#include <gtest/gtest.h>

#include "vault/note_rename.h"
#include "vault/notebook_move.h"
#include "vault/notebooks.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/trash.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;
using testing::note_text;
using testing::TempVault;

struct BackslashNames : ::testing::Test {
  TempVault vault;
  fs::path acdc = vault.mkdir("AC\\DC");

  // The only entry of the trash folder that is not a sidecar.
  fs::path trashed_folder() {
    for (const auto& entry : fs::directory_iterator(trash_folder(vault.root()))) {
      if (entry.is_directory()) return entry.path();
    }
    return {};
  }
};

TEST_F(BackslashNames, NotesAndNotebooksAreCreatedInside) {
  Result<records::NoteListItem> note = create_note(vault.root(), std::string("AC\\DC"), "Live");
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(note->path, (acdc / "Live.md").string());
  EXPECT_TRUE(fs::is_regular_file(acdc / "Live.md"));

  Result<records::NotebookNode> inner =
      create_notebook(vault.root(), std::string("AC\\DC"), "Albums");
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_TRUE(fs::is_directory(acdc / "Albums"));
  EXPECT_FALSE(fs::exists(vault.root() / "AC"));
}

TEST_F(BackslashNames, RenamesAndMovesKeepTheName) {
  const fs::path note = vault.write("AC\\DC/Song.md", note_text("Song"));
  Result<RenameNoteResult> renamed = rename_note(vault.root(), note, "Track");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->new_path, (acdc / "Track.md").string());

  const fs::path music = vault.mkdir("Music");
  Result<MoveResult> moved = move_notebook(vault.root(), acdc, music);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(fs::is_regular_file(music / "AC\\DC" / "Track.md"));

  Result<MoveResult> back = move_note(vault.root(), music / "AC\\DC" / "Track.md", vault.root());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(fs::is_regular_file(vault.root() / "Track.md"));
}

// The sidecar of a notebook trashed here holds its path with "/"; one trashed on Windows holds
// "\" between folders. The text is taken as written when it ends in the trashed folder's name.
TEST_F(BackslashNames, TrashAndRestoreBringTheNotebookBackUnderItsName) {
  const fs::path music = vault.mkdir("Music");
  const fs::path nested = vault.mkdir("Music/AC\\DC");
  vault.write("Music/AC\\DC/Song.md", note_text("Song"));
  vault.write("AC\\DC/Other.md", note_text("Other"));

  for (const fs::path& folder : {acdc, nested}) {
    ASSERT_TRUE(delete_notebook(vault.root(), folder).ok());
    ASSERT_FALSE(fs::exists(folder));
    Result<std::string> restored = restore_notebook(vault.root(), trashed_folder());
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(*restored, folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
  }
  EXPECT_TRUE(fs::is_regular_file(music / "AC\\DC" / "Song.md"));
  EXPECT_TRUE(fs::is_regular_file(acdc / "Other.md"));
  EXPECT_FALSE(fs::exists(vault.root() / "AC"));
  EXPECT_FALSE(fs::exists(music / "AC"));
}

TEST_F(BackslashNames, SidecarsAreReadByWhatNamesTheTrashedFolder) {
  fs::remove(acdc);
  const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const struct {
    std::string folder;                 // the trashed folder's own name
    std::optional<std::string> origin;  // the sidecar's text; none: no sidecar
    std::string restored;               // vault-relative, as the file system sees it
  } cases[] = {
      {"Projects", "Work\\Projects", "Work/Projects"},  // trashed on Windows
      {"Projects", "Work/Projects", "Work/Projects"},   // trashed here
      {"AC\\DC", "AC\\DC", "AC\\DC"},                   // a name of its own
      {"AC\\DC", "Music/AC\\DC", "Music/AC\\DC"},       // inside a notebook
      {"DC", "AC\\DC", "AC/DC"},                        // Windows: DC inside AC
      {"AC\\DC", std::nullopt, "AC\\DC"},               // no sidecar: the folder's name
      {"Renamed", "Old\\Name", "Old/Name"},             // neither names it: "\" separates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(no sidecar)"));
    const std::string entry = "20240506070809012_" + uuid + "_" + c.folder;
    const fs::path trashed = vault.mkdir(trash_folder(vault.root()) / entry);
    if (c.origin) vault.write(trash_folder(vault.root()) / (entry + ".meta"), *c.origin);
    Result<std::string> restored = restore_notebook(vault.root(), trashed);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(*restored, (vault.root() / c.restored).string());
    EXPECT_TRUE(fs::is_directory(vault.root() / c.restored));
    fs::remove_all(vault.root() / c.restored);
  }
}

TEST(SafeRelativePath, BackslashIsPartOfAName) {
  for (std::string_view safe : {"AC\\DC", "Music/AC\\DC", "a\\..\\b", "..\\x"}) {
    EXPECT_TRUE(ensure_safe_relative_path(safe).ok()) << safe;
  }
  for (std::string_view unsafe : {"", "../a", "a/../b", "/a", "C:a", "C:\\a"}) {
    EXPECT_FALSE(ensure_safe_relative_path(unsafe).ok()) << unsafe;
  }
}

}  // namespace
}  // namespace orvelle::vault
