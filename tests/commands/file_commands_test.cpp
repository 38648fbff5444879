// The file-access guards and the file commands on a temporary vault, with a file-access scope of
// the test's own (the dispatcher's handlers use the shell's global one).
#include "commands/file_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "commands/vault_command_fixture.h"
#include "platform/file_scope.h"

namespace orvelle::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Reply;
using testing::write_file;

// Gives a test an active vault and a folder beside it under the same root. scope_ is a member, so
// a test starts with a fresh one and has to admit for itself the paths it wants let through.
class FileCommandsTest : public testing::VaultCommandTest {
 protected:
  FileCommandsTest() {
    register_file_commands(registry_);
    activate(vault_);
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
  }

  std::string in_vault(const std::string& relative) const { return (vault_ / relative).string(); }
  std::string outside(const std::string& name) const { return (outside_ / name).string(); }

  // Counts temporary files left in a folder by the prefix ".orvelle-". The dash matters: the
  // hidden folder .orvelle does not match and is not counted.
  static int temporary_files(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(".orvelle-", 0) == 0) ++count;
    }
    return count;
  }

  platform::FileScope scope_;
  fs::path outside_;
};

// ---- is_inside_active_vault ----

struct InsideCase {
  std::string path;  // "V/" is the vault folder, "R/" the folder that holds it
  bool inside;
};

class InsideActiveVault : public FileCommandsTest,
                          public ::testing::WithParamInterface<InsideCase> {};

// Builds the same tree for every path, with a link leading out of the vault and one leading into
// it. The answer must follow the resolved place, not the text: V/escape/far.md starts with the
// vault's path but lies outside, while R/outside/into-vault/note.md ends at Work/note.md inside.
TEST_P(InsideActiveVault, DecidesOnTheCanonicalPath) {
  write_note("Work/note.md", "x");
  write_file(vault_ / ".orvelle" / "state.json", "{}");
  write_file(outside_ / "far.md", "x");
  fs::create_directory_symlink(outside_, vault_ / "escape");
  fs::create_directory_symlink(vault_ / "Work", outside_ / "into-vault");
  fs::create_directories(root_ / "vault-other");
  std::string path = GetParam().path;
  // substr(2) cuts the two-character marker, so V/Work/new.md becomes Work/new.md below the vault.
  // The result is an absolute path that the checks after it cannot match again, and a path without
  // a marker, such as the empty one, goes through unchanged.
  if (path.rfind("V/", 0) == 0) path = (vault_ / path.substr(2)).string();
  if (path.rfind("R/", 0) == 0) path = (root_ / path.substr(2)).string();
  if (path == "V") path = vault_.string();
  EXPECT_EQ(is_inside_active_vault(state_, path), GetParam().inside) << path;
}

// A file that does not exist yet is inside when its folder is, so V/Work/new.md passes and
// V/Missing/new.md does not. The last path holds a NUL after 14 characters; the explicit length 17
// keeps the constructor from stopping there, which would leave the valid V/Work/note.md.
INSTANTIATE_TEST_SUITE_P(
    Paths, InsideActiveVault,
    ::testing::Values(InsideCase{"V", true}, InsideCase{"V/Work/note.md", true},
                      InsideCase{"V/Work/new.md", true}, InsideCase{"V/.orvelle/state.json", true},
                      InsideCase{"V/Missing/new.md", false},
                      InsideCase{"V/../outside/far.md", false},
                      InsideCase{"V/Work/../note.md", true}, InsideCase{"V/escape/far.md", false},
                      InsideCase{"R/outside/into-vault/note.md", true},
                      InsideCase{"R/vault-other/x.md", false}, InsideCase{"", false},
                      InsideCase{std::string("V/Work/note.md\0/x", 17), false}));

// The note lies in the vault folder throughout, but without an active vault its place counts for
// nothing until the scope admits it.
TEST_F(FileCommandsTest, WithoutAnActiveVaultOnlyTheScopeAdmits) {
  fs::path note = write_note("a.md", "x");
  {
    // The lock has to end with this block, because the guards called below need the active vault
    // from the same config.
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    (*config)->active_vault.reset();
  }
  EXPECT_FALSE(is_inside_active_vault(state_, note.string()));
  EXPECT_EQ(ensure_vault_or_selected_file(state_, scope_, note.string()).error(), kFileNotAllowed);
  scope_.allow_file(note);
  EXPECT_TRUE(ensure_vault_or_selected_file(state_, scope_, note.string()).ok());
}

// ---- guards ----

TEST_F(FileCommandsTest, AFolderIsNoFileEvenInsideTheVault) {
  // The folder exists and lies inside the vault, so what gets it refused is that it is no file. In
  // the copy it is the source, and the source's error is the one returned.
  fs::create_directories(vault_ / "Work");
  Status refused = ensure_vault_or_selected_file(state_, scope_, in_vault("Work"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kFileNotAllowed);
  EXPECT_EQ(reveal_file(state_, scope_, in_vault("Work")).error(), kFileNotAllowed);
  EXPECT_EQ(copy_file_to(state_, scope_, in_vault("Work"), in_vault("x")).error(), kFileNotAllowed);
}

// open_file is called only while the guard refuses the picture. Once the scope admits it, the test
// asks the guard alone, so nothing is opened on the desktop.
TEST_F(FileCommandsTest, AFileOutsideTheVaultNeedsTheUsersChoice) {
  write_file(outside_ / "picture.png", "png");
  EXPECT_EQ(ensure_vault_or_selected_file(state_, scope_, outside("picture.png")).error(),
            kFileNotAllowed);
  EXPECT_EQ(open_file(state_, scope_, outside("picture.png")).error(), kFileNotAllowed);
  scope_.allow_file(outside_ / "picture.png");
  EXPECT_TRUE(ensure_vault_or_selected_file(state_, scope_, outside("picture.png")).ok());
}

// new.png exists at neither check: a destination can be admitted before it is created, which a
// save dialog's choice of a new name depends on.
TEST_F(FileCommandsTest, ADestinationOutsideTheVaultNeedsTheUsersChoice) {
  Status refused = ensure_vault_or_selected_destination(state_, scope_, outside("new.png"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kDestinationNotAllowed);
  scope_.allow_file(outside_ / "new.png");
  EXPECT_TRUE(ensure_vault_or_selected_destination(state_, scope_, outside("new.png")).ok());
}

// ---- copy_file_to ----

TEST_F(FileCommandsTest, CopiesToANewFileInANotebook) {
  // The source lies in the hidden folder on purpose. Copying out of it is allowed, whereas
  // HiddenFolderDestination below shows that copying into it is not.
  fs::path source = write_note(".orvelle/attachments/pic.png", "picture bytes");
  fs::create_directories(vault_ / "Work");
  ASSERT_TRUE(copy_file_to(state_, scope_, source.string(), in_vault("Work/copy.png")).ok());
  EXPECT_EQ(read_file(vault_ / "Work" / "copy.png"), "picture bytes");
  EXPECT_EQ(temporary_files(vault_ / "Work"), 0);
}

// The old text is longer than the new, so a write that did not cut the file would leave a tail
// behind. The mode 0640 must survive as well, even if the file is replaced by a new one.
TEST_F(FileCommandsTest, CopyReplacesAPickedDestinationAndKeepsItsMode) {
  fs::path source = write_note("a.md", "new content");
  write_file(outside_ / "export.md", "old content, longer than the new");
  ::chmod((outside_ / "export.md").c_str(), 0640);
  scope_.allow_file(outside_ / "export.md");
  ASSERT_TRUE(copy_file_to(state_, scope_, source.string(), outside("export.md")).ok());
  EXPECT_EQ(read_file(outside_ / "export.md"), "new content");
  struct stat st {};
  ASSERT_EQ(::stat((outside_ / "export.md").c_str(), &st), 0);
  // The mask drops the file-type bits that stat puts into st_mode and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The note, a hard link and a symbolic link are three names for one file. A copy that emptied its
// target before reading the source would lose the text, so copying onto any of them must succeed
// and keep it. The hard link shows that comparing resolved paths is not enough to notice this.
TEST_F(FileCommandsTest, CopyingAFileOntoItselfKeepsIt) {
  fs::path note = write_note("a.md", "precious");
  fs::create_hard_link(note, vault_ / "hard.md");
  fs::create_symlink(note, vault_ / "soft.md");
  for (const std::string& target : {note.string(), in_vault("hard.md"), in_vault("soft.md")}) {
    ASSERT_TRUE(copy_file_to(state_, scope_, note.string(), target).ok()) << target;
    EXPECT_EQ(read_file(note), "precious") << target;
  }
}

// The source passes its guard, so the destination alone causes the refusal, and it must come
// before a file is created there.
TEST_F(FileCommandsTest, CopyOutsideTheVaultWithoutAChoiceTouchesNothing) {
  fs::path source = write_note("a.md", "x");
  Status refused = copy_file_to(state_, scope_, source.string(), outside("new.md"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kDestinationNotAllowed);
  EXPECT_FALSE(fs::exists(outside_ / "new.md"));
}

// The destination lies inside the vault and outside the hidden folder, so the error comes from the
// copy itself, with the system's text for EISDIR. Leftovers are counted in Work, the folder that
// holds the target.
TEST_F(FileCommandsTest, CopyOntoAFolderFailsAndLeavesNoTemporaryFile) {
  fs::path source = write_note("a.md", "x");
  fs::create_directories(vault_ / "Work" / "Inner");
  Status failed = copy_file_to(state_, scope_, source.string(), in_vault("Work/Inner"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to copy file: Is a directory");
  EXPECT_EQ(temporary_files(vault_ / "Work"), 0);
}

// ---- the hidden folder ----

class HiddenFolderDestination : public FileCommandsTest,
                                public ::testing::WithParamInterface<std::string> {};

// The rule for the hidden folder outranks the scope, and both writing functions have to apply it
// to the resolved destination. The four paths reach the folder directly, by way of a subfolder,
// through the link "innocent" and over "..". Comparing the text state.json had at the start shows
// that a refused call did not write first.
TEST_P(HiddenFolderDestination, IsNeverWrittenByTheFileCommands) {
  write_file(vault_ / ".orvelle" / "state.json", "{\"sidebar_width\": 220}");
  fs::create_directories(vault_ / ".orvelle" / "history");
  fs::create_directory_symlink(vault_ / ".orvelle", vault_ / "innocent");
  fs::path source = write_note("a.md", "overwrite attempt");
  // Even a path the scope admits (a save dialog pointed into the folder) is refused.
  scope_.allow_directory(vault_ / ".orvelle", platform::FileScope::Depth::Recursive);
  scope_.allow_file(vault_ / ".orvelle" / "state.json");
  const std::string destination = in_vault(GetParam());
  Status copied = copy_file_to(state_, scope_, source.string(), destination);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), kHiddenFolderDestination);
  const uint8_t bytes[] = {'x'};
  Status written = write_bytes_to(state_, scope_, destination, bytes);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), kHiddenFolderDestination);
  EXPECT_EQ(read_file(vault_ / ".orvelle" / "state.json"), "{\"sidebar_width\": 220}");
}

// new.md has no file yet, so the refusal cannot depend on the target already existing.
INSTANTIATE_TEST_SUITE_P(Destinations, HiddenFolderDestination,
                         ::testing::Values(".orvelle/state.json", ".orvelle/history/new.md",
                                           "innocent/state.json", "Work/../.orvelle/config.json"));

// ---- write_bytes_to ----

TEST_F(FileCommandsTest, WritingNoBytesLeavesAnEmptyFile) {
  // An empty range of bytes is a valid write: the file must be created with size 0, not skipped as
  // nothing to do.
  ASSERT_TRUE(write_bytes_to(state_, scope_, in_vault("empty.bin"), {}).ok());
  EXPECT_TRUE(fs::exists(vault_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(vault_ / "empty.bin"), 0u);
}

// The write goes to the file the link points to. Renaming a finished file over the path as given
// would turn alias.md into a plain file and leave real.md at "before"; the two checks at the end
// rule that out.
TEST_F(FileCommandsTest, WritingThroughALinkInsideTheVaultReplacesTheCheckedTarget) {
  write_note("real.md", "before");
  fs::create_symlink(vault_ / "real.md", vault_ / "alias.md");
  const uint8_t bytes[] = {'a', 'f', 't', 'e', 'r'};
  ASSERT_TRUE(write_bytes_to(state_, scope_, in_vault("alias.md"), bytes).ok());
  EXPECT_EQ(read_file(vault_ / "real.md"), "after");
  EXPECT_TRUE(fs::is_symlink(vault_ / "alias.md"));
}

// The scope admits the path, so the guard lets it through and the error comes from the write. The
// missing parent folder is not created along the way.
TEST_F(FileCommandsTest, WritingIntoAMissingFolderFailsWithTheSystemsText) {
  scope_.allow_file(outside_ / "missing" / "x.bin");
  Status failed = write_bytes_to(state_, scope_, outside("missing/x.bin"), {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to write file: No such file or directory");
}

// ---- open_url and open_file decisions ----

struct UrlCase {
  std::string url;
  std::string error;  // empty: accepted
};

class OpenUrlCheck : public ::testing::TestWithParam<UrlCase> {};

// A refusal must also give the right reason, because whitespace, an unsupported scheme and an
// invalid URL have separate texts.
TEST_P(OpenUrlCheck, AllowsOnlyWebMailAndPhoneLinks) {
  Status checked = check_open_url(GetParam().url);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(checked.ok()) << GetParam().url << ": " << checked.error();
  } else {
    ASSERT_FALSE(checked.ok()) << GetParam().url;
    EXPECT_EQ(checked.error(), GetParam().error) << GetParam().url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OpenUrlCheck,
    ::testing::Values(UrlCase{"https://example.com/a?b=c#d", ""},
                      UrlCase{"HTTPS://EXAMPLE.COM", ""}, UrlCase{"http://[::1]:8080/", ""},
                      UrlCase{"http://user:pw@host:443", ""}, UrlCase{"mailto:a@b.c", ""},
                      UrlCase{"tel:+123", ""}, UrlCase{"sms:+123", ""},
                      UrlCase{"https://exa mple.com", std::string(kUrlWhitespace)},
                      UrlCase{"https://example.com/\xc2\xa0", std::string(kUrlWhitespace)},
                      UrlCase{"https://example.com\n", std::string(kUrlWhitespace)},
                      UrlCase{"javascript:alert(1)", std::string(kUnsupportedUrlScheme)},
                      UrlCase{"file:///C:/x.txt", std::string(kUnsupportedUrlScheme)},
                      UrlCase{"orvelle://localhost/", std::string(kUnsupportedUrlScheme)},
                      UrlCase{"example.com", std::string(kInvalidUrl)},
                      UrlCase{"1http://x", std::string(kInvalidUrl)},
                      UrlCase{"https://", std::string(kInvalidUrl)},
                      UrlCase{"http://host:99999/", std::string(kInvalidUrl)},
                      UrlCase{"http://a\x01"
                              "b/",
                              std::string(kInvalidUrl)},
                      UrlCase{"", std::string(kInvalidUrl)}));

// What is handed over is the parser's own spelling, not the user's text: scheme and host in lower
// case, backslashes turned into slashes, ".." resolved and the default port 443 dropped. The check
// and the desktop thus work on the same URL. Links such as mailto: and sms: come out unchanged.
TEST(OpenUrlSerialisation, TheDesktopGetsWhatTheParserMadeOfIt) {
  struct Row {
    const char* url;
    const char* handed_over;
  };
  const Row rows[] = {
      {"HTTPS://Example.COM/a?b#c", "https://example.com/a?b#c"},
      {"http:\\\\example.com\\a\\..\\b", "http://example.com/b"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"sms:+123", "sms:+123"},
  };
  for (const Row& r : rows) {
    Result<std::string> href = checked_open_url(r.url);
    ASSERT_TRUE(href.ok()) << r.url;
    EXPECT_EQ(*href, r.handed_over) << r.url;
  }
}

// Activates no vault, unlike FileCommandsTest: these links must be refused without one.
class OpenUrlCommand : public testing::VaultCommandTest {
 protected:
  OpenUrlCommand() { register_file_commands(registry_); }
};

// Shows that the registered command applies the check and answers with its text. JavaScript: in
// mixed case must be caught like the lower-case form. All URLs here are refused, so running the
// test opens nothing.
TEST_F(OpenUrlCommand, RefusesFileAndScriptUrlsThroughTheDispatcher) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "JavaScript:alert(1)",
                          "data:text/html,<script>1</script>"}) {
    Reply reply = call("open_url", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.text, kUnsupportedUrlScheme) << url;
  }
  Reply spaced = call("open_url", {{"url", "https://a b"}});
  EXPECT_FALSE(spaced.ok);
  EXPECT_EQ(spaced.text, kUrlWhitespace);
}

struct FileTypeCase {
  std::string name;
  bool openable;
};

class OpenableFileType : public ::testing::TestWithParam<FileTypeCase> {};

// The decision is made on a name alone, so the cases need no files on disk.
TEST_P(OpenableFileType, OpensDocumentsAndShowsEverythingElse) {
  EXPECT_EQ(is_openable_file_type(GetParam().name), GetParam().openable) << GetParam().name;
}

// Case does not matter, so report.PDF is openable. Names that offer no usable extension are not:
// Makefile has none, .bashrc has only its leading dot, and the byte ff makes the last one invalid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenableFileType,
    ::testing::Values(FileTypeCase{"report.PDF", true}, FileTypeCase{"a/b/photo.jpeg", true},
                      FileTypeCase{"archive.tar.gz", true}, FileTypeCase{"notes.md", true},
                      FileTypeCase{"tool.exe", false}, FileTypeCase{"script.ps1", false},
                      FileTypeCase{"run.sh", false}, FileTypeCase{"app.desktop", false},
                      FileTypeCase{"Makefile", false}, FileTypeCase{".bashrc", false},
                      FileTypeCase{"odd.p\xffg", false}));

// ---- through the dispatcher ----

TEST_F(FileCommandsTest, TheCommandsAnswerNullOrTheGuardsText) {
  // The vault alone decides both calls, since what a test admits in scope_ does not reach the
  // handlers. The bytes travel as JSON numbers, and 255 shows that values above 127 arrive intact.
  Reply written =
      call("write_bytes_to", {{"destination", in_vault("b.bin")}, {"data", {1, 2, 255}}});
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_EQ(written.text, "null");
  EXPECT_EQ(read_file(vault_ / "b.bin"), std::string("\x01\x02\xff", 3));

  Reply refused =
      call("copy_file_to", {{"source", in_vault("b.bin")}, {"destination", outside("c")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, kDestinationNotAllowed);

  Reply bad_url = call("open_url", {{"url", "javascript:alert(1)"}});
  EXPECT_EQ(bad_url.text, kUnsupportedUrlScheme);
}

}  // namespace
}  // namespace orvelle::commands
