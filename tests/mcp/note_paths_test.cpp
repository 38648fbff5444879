/*
 * Tests how a path sent by a caller becomes a file below the vault root, and how that file is
 * read. A path is judged by its form and its names as well as by what is on disk, and the refusals
 * have different messages, so the tables show which rule took effect. Reading resolves the path,
 * reads the file and then checks that the same file is still there. The race tests use a hook
 * inside the read to change the vault between those steps.
 */
#include "mcp/tools/note_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/hash.h"
#include "mcp/note_tools_fixture.h"

namespace orvelle::mcp::testing {
namespace {

class NotePaths : public NoteVault {
 protected:
  // Names that must be refused, such as .dot.md and _res/x.md, are given real files, so that a
  // refusal comes from a rule and not from absence.
  NotePaths() {
    put("note.md", "# Note\n");
    put("folder/inner.md", "inner");
    put("folder/deeper/deep.md", "deep");
    put("Assets/pic.md", "capital resource names are ordinary");
    put("Node_modules/x.md", "x");
    put(".orvelle/config.json", "{}");
    put(".orvelle/hidden.md", "hidden");
    put(".dot.md", "dot");
    put("assets/x.md", "x");
    put("_attachments/x.md", "x");
    put("node_modules/x.md", "x");
    put("_res/x.md", "x");
    fs::create_directories(root() / "dir.md");
    // A link's target is relative to the folder the link is in. Thus linked and folder/sublink
    // stay inside the vault, while escape.md and sibling lead out of it.
    link("folder", "linked");
    link("note.md", "link.md");
    link("deeper", "folder/sublink");
    link("../outside.md", "escape.md");
    write_text(outside() / "outside.md", "outside");
    // A sibling whose name starts with the vault's: never inside it.
    write_text(outside() / "vault-other" / "x.md", "x");
    link("../vault-other", "sibling");
  }

  // "" when it resolves to `expected` below the root, else the message.
  std::string outcome(std::string_view path, PathKind kind, const std::string& expected = "") {
    Result<fs::path> got = resolve_note_path(grant_, path, kind);
    if (!got.ok()) return got.error();
    // The root needs its own case, since joining an empty path adds a trailing slash and the two
    // would compare unequal.
    EXPECT_EQ(*got, expected.empty() ? root() : root() / expected) << path;
    return "";
  }
};

// Names are compared with case, so Assets is an ordinary folder and assets is hidden. A dot part
// in the middle is dropped, but one at the start is refused. //srv/share/note.md has the form of a
// network path and fails on form, while //note.md is too short for one and fails as hidden. A link
// is refused at any place in the path, even when its target lies in the vault. A file used as a
// folder, as in note.md/x.md, counts as unavailable.
TEST_F(NotePaths, NotePathRules) {
  struct Case {
    std::string path;
    std::string_view message;  // empty: resolves
    std::string resolved = "";
  };
  // At 4093 + 3 bytes the path passes the form check and then finds no file; the next one is a
  // byte longer and fails on form.
  const std::string long_path = std::string(4093, 'a') + ".md";  // 4096 bytes
  const std::string too_long = std::string(4094, 'a') + ".md";
  const std::vector<Case> cases = {
      {"note.md", "", "note.md"},
      {"folder/inner.md", "", "folder/inner.md"},
      {"folder/./inner.md", "", "folder/inner.md"},
      {"folder/deeper/deep.md", "", "folder/deeper/deep.md"},
      {"Assets/pic.md", "", "Assets/pic.md"},
      {"Node_modules/x.md", "", "Node_modules/x.md"},
      {"folder\\inner.md", kPathForm},
      {"C:/note.md", kPathForm},
      {"note.md:stream.md", kPathForm},
      {"note.MD", kPathForm},
      {"note.Md", kPathForm},
      {"note", kPathForm},
      {"", kPathForm},
      {std::string("no\0te.md", 8), kPathForm},
      {too_long, kPathForm},
      {"//srv/share", kPathForm},
      {"//srv/share/note.md", kPathForm},
      {"//./pipe/x.md", kPathForm},
      {"/note.md", kPathHidden},
      {"//note.md", kPathHidden},
      {"folder//inner.md", kPathHidden},
      {"../outside.md", kPathHidden},
      {"folder/../note.md", kPathHidden},
      {".orvelle/hidden.md", kPathHidden},
      {".dot.md", kPathHidden},
      {"assets/x.md", kPathHidden},
      {"_attachments/x.md", kPathHidden},
      {"node_modules/x.md", kPathHidden},
      {"_res/x.md", kPathHidden},
      {".md", kPathHidden},
      {"./note.md", kPathInvalid},
      {"missing.md", kPathUnavailable},
      {"nofolder/x.md", kPathUnavailable},
      {"note.md/x.md", kPathUnavailable},
      {long_path, kPathUnavailable},
      {"link.md", kPathLink},
      {"linked/inner.md", kPathLink},
      {"folder/sublink/deep.md", kPathLink},
      {"escape.md", kPathLink},
      {"sibling/x.md", kPathLink},
      {"dir.md", kPathKind},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.path, PathKind::Note, c.resolved), c.message)
        << "path: " << c.path.substr(0, 60);
  }
}

// An empty path means the root, and a folder may have a name that ends in .md. A trailing slash
// leaves an empty last part, which is refused like a hidden name.
TEST_F(NotePaths, FolderPathRules) {
  struct Case {
    std::string path;
    std::string_view message;
    std::string resolved = "";
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"folder", "", "folder"},
      {"folder/deeper", "", "folder/deeper"},
      {"folder/./deeper", "", "folder/deeper"},
      {"dir.md", "", "dir.md"},
      {"folder/", kPathHidden},
      {".orvelle", kPathHidden},
      {"assets", kPathHidden},
      {".", kPathInvalid},
      {"./folder", kPathInvalid},
      {"linked", kPathLink},
      {"folder/sublink", kPathLink},
      {"note.md", kPathKind},
      {"gone", kPathUnavailable},
      {"a:b", kPathForm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.path, PathKind::Folder, c.resolved), c.message) << "path: " << c.path;
  }
}

// The link leads to the very same files, yet the grant holds for a real folder at that path and
// not for what a link there leads to.
TEST_F(NotePaths, ARootThatBecameALinkIsUnavailable) {
  fs::rename(root(), outside() / "moved");
  fs::create_symlink(outside() / "moved", root());
  EXPECT_EQ(outcome("", PathKind::Folder), kPathUnavailable);
  EXPECT_EQ(outcome("note.md", PathKind::Note), kPathUnavailable);
}

TEST_F(NotePaths, ReadsTheNoteTextWhoseRevisionIsTheFileDigest) {
  Result<std::string> text = read_note_text(grant_, "folder/inner.md");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "inner");
  // Holds only if the text is returned byte for byte, with nothing added or converted.
  EXPECT_EQ(base::sha256_hex(*text), base::sha256_hex(read_text(root() / "folder/inner.md")));
  put("empty.md", "");
  Result<std::string> empty = read_note_text(grant_, "empty.md");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(base::sha256_hex(*empty),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Path rules come first: a link is refused before anything is opened.
  EXPECT_EQ(read_note_text(grant_, "link.md").error(), kPathLink);
}

TEST_F(NotePaths, SizeLimitIsTwoMebibytes) {
  put("at-limit.md", std::string(kMaxNoteBytes, 'x'));
  put("over-limit.md", std::string(kMaxNoteBytes + 1, 'x'));
  EXPECT_EQ(read_note_text(grant_, "at-limit.md").value().size(), kMaxNoteBytes);
  EXPECT_EQ(read_note_text(grant_, "over-limit.md").error(), kFileTooLarge);
}

// In UTF-8, 0xE9 opens a three-byte sequence and nothing follows it here, so the note is refused
// and not repaired. The byte order mark is kept, since without it the digest of the text would no
// longer be that of the file.
TEST_F(NotePaths, BytesThatAreNotUtf8AreRefusedAndABomStays) {
  put("latin1.md", "caf\xE9");
  EXPECT_EQ(read_note_text(grant_, "latin1.md").error(), kNoteNotUtf8);
  put("bom.md", "\xEF\xBB\xBFtext");
  EXPECT_EQ(read_note_text(grant_, "bom.md").value(), "\xEF\xBB\xBFtext");
}

// Opening a pipe for reading normally blocks until a writer comes, and none does here, so a plain
// open would hang the test.
TEST_F(NotePaths, AFifoNeverHangsTheRead) {
  ASSERT_EQ(::mkfifo((root() / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(read_note_text(grant_, "pipe.md").error(), kPathKind);
}

class NoteReadRace : public NotePaths {
 protected:
  // The hook is set outside the fixture and would outlast it, while its lambdas refer to locals of
  // the test body. It must be cleared before another test reads a note.
  ~NoteReadRace() override { set_note_read_hook_for_testing({}); }
};

TEST_F(NoteReadRace, AWriteDuringTheReadIsNoticedAndARetrySucceeds) {
  int calls = 0;
  set_note_read_hook_for_testing([&](const fs::path& path) {
    // Acts on the first read only, so the second call finds the file at rest. The first error goes
    // to the caller, who has to try again; the read does not start over by itself.
    if (calls++ == 0) write_text(path, "inner, then more");
  });
  EXPECT_EQ(read_note_text(grant_, "folder/inner.md").error(), kNoteChanged);
  EXPECT_EQ(read_note_text(grant_, "folder/inner.md").value(), "inner, then more");
}

// Equal length and equal modification time make the two files look alike, so the check has to
// notice that the path now leads to another file.
TEST_F(NoteReadRace, AFileRenamedOverTheNoteIsNoticedEvenWithTheSameStamp) {
  put("twin.md", "innes");  // same size
  set_note_read_hook_for_testing([&](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, (root() / "twin.md").c_str(), times, 0);
    fs::rename(root() / "twin.md", path);
  });
  EXPECT_EQ(read_note_text(grant_, "folder/inner.md").error(), kNoteChanged);
}

TEST_F(NoteReadRace, ANoteSwappedForALinkOrFolderIsCaughtByTheSecondResolution) {
  set_note_read_hook_for_testing([&](const fs::path& path) {
    // The new link leads to a real note inside the vault, so the refusal is for being a link and
    // not for its target.
    fs::remove(path);
    fs::create_symlink("../note.md", path);
  });
  EXPECT_EQ(read_note_text(grant_, "folder/inner.md").error(), kPathLink);
  // This time note.md is read, because folder/inner.md is now a link and would be refused without
  // a race.
  set_note_read_hook_for_testing([&](const fs::path& path) {
    fs::remove(path);
    fs::create_directory(path);
  });
  EXPECT_EQ(read_note_text(grant_, "note.md").error(), kPathKind);
}

}  // namespace
}  // namespace orvelle::mcp::testing
