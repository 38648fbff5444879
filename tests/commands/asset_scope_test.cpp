// The asset scope of vaults and external notes, and the folder that manages an external note.
#include "app/asset_scope.h"

#include "commands/vault_command_fixture.h"

namespace orvelle::app {
namespace {

namespace fs = std::filesystem;
using platform::FileScope;

// Checks which paths the file scopes admit after a vault is opened, an external note is shown or a
// file is dropped. Two scopes are asked: FileScope::assets() decides what is loadable, and
// FileScope::global() holds what counts as picked by the user. Both are reached through static
// accessors and not through the fixture, so the tests use folders of their own under root_ and
// check refused paths next to admitted ones. The folder that manages an external note is tested
// apart, as it depends on the saved and active vaults in state_.
class AssetScopeTest : public commands::testing::VaultCommandTest {
 protected:
  static bool loadable(const fs::path& p) { return FileScope::assets().is_allowed(p); }
};

TEST_F(AssetScopeTest, AnUnresolvableVaultAdmitsNothing) {
  const std::string missing = (root_ / "missing").string();
  Status status = allow_vault_asset_scope(missing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "Failed to resolve vault asset path '" + missing + "': No such file or directory");
  // A failed call must not leave a rule behind for the path it was given.
  EXPECT_FALSE(loadable(root_ / "missing" / "a.png"));
}

TEST_F(AssetScopeTest, EveryOpenedVaultStaysLoadableWithItsAttachments) {
  const fs::path a = root_ / "a";
  const fs::path b = root_ / "b";
  fs::create_directories(a / ".orvelle" / "attachments");
  fs::create_directories(b);
  ASSERT_TRUE(allow_vault_asset_scope(a.string()).ok());
  // The trailing slash must make no difference to what is admitted.
  ASSERT_TRUE(allow_vault_asset_scope(b.string() + "/").ok());
  // Opening b must not push out a. None of these pictures exist on disk, so the path alone
  // decides.
  EXPECT_TRUE(loadable(a / "Notes" / "pic.png"));
  EXPECT_TRUE(loadable(b / "pic.png"));
  EXPECT_TRUE(loadable(a / ".orvelle" / "attachments" / "x_pic.png"));
  // Dot folders are not treated alike: .orvelle/attachments is admitted above, .git is not.
  EXPECT_FALSE(loadable(a / ".git" / "config"));
  EXPECT_FALSE(FileScope::global().is_allowed(a / "Notes" / "pic.png"))
      << "opening a vault is no pick of every file in it";
}

TEST_F(AssetScopeTest, TheFolderThatManagesAnExternalNote) {
  const fs::path outer = root_ / "outer";
  const fs::path inner = outer / "inner";
  fs::create_directories(inner / "sub");
  commands::testing::write_file(inner / "sub" / "n.md", "# n\n");
  commands::testing::write_file(root_ / "loose" / "m.md", "# m\n");
  // Both folders contain the note, so the saved vaults alone leave two candidates.
  save_vault(outer);
  save_vault(inner);
  Result<fs::path> managed = external_note_dirs(&state_, inner / "sub" / "n.md");
  ASSERT_TRUE(managed.ok()) << managed.error();
  EXPECT_EQ(*managed, fs::canonical(inner)) << "the longer saved path wins";

  {
    // The block gives the config lock back before external_note_dirs needs the active vault from
    // the same state.
    auto config = state_.config.lock();
    (*config)->active_vault = outer.string();
  }
  // inner is still saved and still the longer match, so the active vault is preferred over path
  // length.
  EXPECT_EQ(*external_note_dirs(&state_, inner / "sub" / "n.md"), fs::canonical(outer))
      << "the active vault wins";
  EXPECT_EQ(*external_note_dirs(&state_, root_ / "loose" / "m.md"), fs::canonical(root_ / "loose"));
  // Without a state there are no vaults to consult, so the note's own folder is returned although
  // it lies inside inner.
  EXPECT_EQ(*external_note_dirs(nullptr, inner / "sub" / "n.md"), fs::canonical(inner / "sub"));
  // A missing note is an error, not a fallback to its folder, which does exist.
  EXPECT_FALSE(external_note_dirs(&state_, root_ / "none.md").ok());
}

TEST_F(AssetScopeTest, AnExternalNoteAdmitsItsFolderAndARealAttachmentsFolder) {
  const fs::path notes = root_ / "ext";
  commands::testing::write_file(notes / "n.md", "# n\n");
  fs::create_directories(notes / ".orvelle" / "attachments");
  commands::testing::write_file(notes / "private" / "tax.pdf", "pdf");
  ASSERT_TRUE(allow_external_note_scope(&state_, (notes / "n.md").string()).ok());
  EXPECT_TRUE(loadable(notes / "n.md"));
  // Only the note and its attachments: nothing else beside it.
  EXPECT_FALSE(loadable(notes / "pic.png"));
  EXPECT_FALSE(loadable(notes / "private" / "tax.pdf"));
  EXPECT_TRUE(loadable(notes / ".orvelle" / "attachments" / "a.png"));
  // The attachments folder enters both scopes, unlike the images a note shows, which become
  // loadable only.
  EXPECT_TRUE(FileScope::global().is_allowed(notes / ".orvelle" / "attachments" / "a.png"));

  const fs::path linked = root_ / "linked";
  commands::testing::write_file(linked / "n.md", "# n\n");
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(linked / ".orvelle");
  // Here the attachments folder is itself a link that leads elsewhere. The call below still
  // succeeds, but the folder is not admitted.
  fs::create_directory_symlink(root_ / "elsewhere", linked / ".orvelle" / "attachments");
  ASSERT_TRUE(allow_external_note_scope(&state_, (linked / "n.md").string()).ok());
  EXPECT_FALSE(loadable(linked / ".orvelle" / "attachments" / "a.png"));

  // A note without an .orvelle folder is no error; the note alone is admitted.
  const fs::path bare = root_ / "bare";
  commands::testing::write_file(bare / "n.md", "# n\n");
  EXPECT_TRUE(allow_external_note_scope(&state_, (bare / "n.md").string()).ok());
  EXPECT_TRUE(loadable(bare / "n.md"));

  Status missing = allow_external_note_scope(&state_, (root_ / "gone.md").string());
  EXPECT_EQ(missing.error(), "Failed to resolve external note path '" +
                                 (root_ / "gone.md").string() + "': No such file or directory");
}

TEST_F(AssetScopeTest, AnExternalNoteAdmitsTheImagesItShowsAndNothingElse) {
  const fs::path ext = root_ / "ext";
  const fs::path outside = root_ / "outside";
  // Each reference stands for one way of writing a path or one reason to refuse it.
  // img/b%20one.png means "img/b one.png", e\(1\).png means e(1).png, d.png?v=2#top loses its
  // query and fragment, ./img/../f.png folds to f.png, and html&amp;x.png becomes html&x.png. From
  // ![up] on, the references must admit nothing.
  const std::string note =
      "---\ntitle: Trip\n---\n"
      "![plain](pic.png) and ![spaced](img/b%20one.png \"title\")\n"
      "![angle](<img/c two.png>) ![q](d.png?v=2#top) ![esc](e\\(1\\).png)\n"
      "![dotted](./img/../f.png) ![abs](" + (ext / "g.png").string() + ")\n"
      "![by ref][r]\n\n[r]: ref.jpg\n\n"
      "<p><img width=\"10\" src=\"html&amp;x.png\"> <IMG SRC='h2.webp'></p>\n"
      "![up](../outside/up.png) ![link](link.png) ![hidden](.hid/x.png) ![txt](notes.txt)\n"
      "![pdf](tax.pdf) ![abs out](" + (outside / "up.png").string() + ") ![web](https://x/y.png)\n"
      "![through linked folder](lnk/z.png) ![missing](gone.png)\n";
  commands::testing::write_file(ext / "n.md", note);
  // Refused files are written too, so that absence cannot explain a refusal. The admitted ones
  // hold no real picture either, so their content plays no part.
  for (const char* name : {"pic.png", "img/b one.png", "img/c two.png", "d.png", "e(1).png",
                           "f.png", "g.png", "ref.jpg", "html&x.png", "h2.webp", "unused.png",
                           ".hid/x.png", "notes.txt", "tax.pdf"}) {
    commands::testing::write_file(ext / name, "img");
  }
  commands::testing::write_file(outside / "up.png", "img");
  commands::testing::write_file(outside / "z.png", "img");
  // Both names look as if they lay inside ext: one is a linked picture, the other a linked folder
  // with a real picture behind it.
  fs::create_symlink(outside / "up.png", ext / "link.png");
  fs::create_directory_symlink(outside, ext / "lnk");
  ASSERT_TRUE(allow_external_note_scope(&state_, (ext / "n.md").string()).ok());

  struct Case {
    fs::path file;
    bool shown;
  };
  // unused.png exists but is not referenced. img/other.png shares its folder with two admitted
  // pictures, so admission goes by file and not by folder.
  const Case cases[] = {
      {ext / "pic.png", true},        {ext / "img" / "b one.png", true},
      {ext / "img" / "c two.png", true}, {ext / "d.png", true},
      {ext / "e(1).png", true},       {ext / "f.png", true},
      {ext / "g.png", true},          {ext / "ref.jpg", true},
      {ext / "html&x.png", true},     {ext / "h2.webp", true},
      {ext / "unused.png", false},    {ext / ".hid" / "x.png", false},
      {ext / "notes.txt", false},     {ext / "tax.pdf", false},
      {outside / "up.png", false},    {outside / "z.png", false},
      {ext / "link.png", false},      {ext / "lnk" / "z.png", false},
      {ext / "img" / "other.png", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadable(c.file), c.shown) << c.file;
  }
  EXPECT_FALSE(FileScope::global().is_allowed(ext / "pic.png"))
      << "showing an image is no pick of the file";
}

TEST_F(AssetScopeTest, ADroppedFileIsAdmittedAloneAndAFolderNot) {
  const fs::path dropped = root_ / "drop" / "file.png";
  commands::testing::write_file(dropped, "png");
  fs::create_directories(root_ / "drop" / "folder");
  // File and folder go in together: the folder is passed over without spoiling the file.
  admit_dropped_files({dropped, root_ / "drop" / "folder"});
  EXPECT_TRUE(FileScope::global().is_allowed(dropped));
  EXPECT_FALSE(FileScope::global().is_allowed(root_ / "drop" / "other.png"));
  EXPECT_FALSE(FileScope::global().is_allowed(root_ / "drop" / "folder" / "x"));
}

}  // namespace
}  // namespace orvelle::app
