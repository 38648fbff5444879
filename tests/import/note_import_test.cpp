// Importing one external note with its attachments: checks, copies, rewrites and rollback.
#include "import/note_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "app/temp_folder.h"
#include "base/fs.h"

namespace orvelle::imports {
namespace {

namespace fs = std::filesystem;
using records::ExternalNoteReference;

// A failed read becomes ordinary text, so a comparison with the expected content fails visibly and
// no empty result is dereferenced.
std::string read(const fs::path& path) {
  Result<std::string> text = base::read_file(path);
  return text.ok() ? *text : "<missing>";
}

// Counts the regular files directly in the folder and does not descend. A missing folder counts as
// zero, because the iterator below would throw on it; callers that care whether the folder exists
// must check that separately.
size_t count_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

// The reference whose target is the first `href` written in `raw` after `after`.
ExternalNoteReference ref(const std::string& raw, const std::string& target, bool html = false,
                          size_t after = 0) {
  size_t at = raw.find(target, after);
  EXPECT_NE(at, std::string::npos) << target;
  // The range is in bytes and its end is exclusive. In "![](img/a.png) and ![](./img/a.png)" the
  // target "img/a.png" gives 4 to 13, and "./img/a.png" gives 23 to 34.
  return {at, at + target.size(), target, html, false};
}

// Sets up a vault with an Inbox and, beside it, an "ext" folder that holds the notes to import.
// The vault's .orvelle folder is deliberately not created, so tests can tell whether an import
// made it.
class NoteImport : public ::testing::Test {
 protected:
  NoteImport() {
    fs::create_directories(vault() / "Inbox");
    fs::create_directories(outside());
  }
  fs::path vault() const { return temp_.root() / "vault"; }
  fs::path outside() const { return temp_.root() / "ext"; }
  fs::path attachments() const { return vault() / ".orvelle/attachments"; }

  fs::path write_source(const std::string& name, const std::string& raw) {
    return temp_.write(fs::path("ext") / name, raw);
  }

  // Builds a request that passes the checks on its own: the expected text is what the caller
  // wrote, the attachment root is the note's own folder, and every path counts as selected. Tests
  // then change one field to provoke one refusal.
  NoteImportRequest request(const fs::path& source, const std::string& raw,
                            std::vector<ExternalNoteReference> refs,
                            std::optional<std::string> notebook = "Inbox") {
    NoteImportRequest r;
    r.vault = vault();
    r.source = source;
    r.attachment_root = source.parent_path();
    r.notebook_relative = std::move(notebook);
    // The import compares this with the file on disk, so it must equal the written text unless a
    // test wants the "changed on disk" error.
    r.expected_raw = raw;
    r.references = std::move(refs);
    r.user_selected = [](const fs::path&) { return true; };
    return r;
  }

  // Members are initialised before the constructor body, which already needs this root to create
  // the folders.
  app::testing::TempFolder temp_;
};

TEST_F(NoteImport, WithoutReferencesTheTextIsCopiedByteForByte) {
  // The unusual list, the lone CRLF and the web image would each show up if the text were parsed
  // and written again. The image is not in the reference list, so it is left as it is.
  const std::string raw = "---\ntitle: Kept\nweird: [1]\n---\n\r\nbody ![](http://x/a.png)\n";
  fs::path source = write_source("Name.md", raw);
  Result<records::NoteContent> done = import_note_core(request(source, raw, {}));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->path, (vault() / "Inbox/Name.md").string());
  EXPECT_EQ(read(vault() / "Inbox/Name.md"), raw);
  EXPECT_EQ(done->raw, raw);
  EXPECT_FALSE(fs::exists(vault() / ".orvelle")) << "no attachment folder without references";
  EXPECT_EQ(read(source), raw);
}

// The two spellings lead to the same file once "./" is resolved, so one copy must serve both
// links.
TEST_F(NoteImport, OneFileReferencedTwiceIsCopiedOnce) {
  temp_.write("ext/img/a.png", "PNG");
  const std::string raw = "![](img/a.png) and ![](./img/a.png)\n";
  fs::path source = write_source("n.md", raw);
  Result<records::NoteContent> done =
      import_note_core(request(source, raw, {ref(raw, "img/a.png"), ref(raw, "./img/a.png")}));
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_EQ(count_files(attachments()), 1u);
  std::smatch m;
  // The match results hold iterators into this string, so it must be a named variable that
  // outlives them.
  std::string text = read(vault() / "Inbox/n.md");
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          R"(!\[\]\(\.orvelle/attachments/([0-9a-f-]{36}_a\.png)\) and !\[\]\(\.orvelle/attachments/([0-9a-f-]{36}_a\.png)\)\n)")))
      << text;
  // The pattern alone would accept two different 36-character prefixes; equal captures prove that
  // both links name the same copy.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(read(attachments() / m[1].str()), "PNG");
}

TEST_F(NoteImport, TargetsAreEscapedForMarkdownOrHtml) {
  temp_.write("ext/a b.png", "1");
  temp_.write("ext/pics/cat.png", "2");
  // The path part is decoded to find the file, so "a%20b.png" opens "a b.png". The "#x" and
  // "?w=1&h=2" endings are no part of the file name and must be carried over to the new target.
  const std::string raw = "![x](a%20b.png#x)\n<img src=\"pics/cat.png?w=1&h=2\">\n";
  fs::path source = write_source("n.md", raw);
  // The last argument marks an HTML attribute, so the "&" in the query must come out as "&amp;",
  // while the Markdown target uses percent codes.
  ExternalNoteReference html = ref(raw, "pics/cat.png?w=1&h=2", true);
  html.href = "pics/cat.png?w=1&h=2";
  Result<records::NoteContent> done =
      import_note_core(request(source, raw, {ref(raw, "a%20b.png#x"), html}));
  ASSERT_TRUE(done.ok()) << done.error();
  std::string text = read(vault() / "Inbox/n.md");
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(!\[x\]\(\.orvelle/attachments/[0-9a-f-]{36}_a%20b\.png#x\)
<img src="\.orvelle/attachments/[0-9a-f-]{36}_cat\.png\?w=1&amp;h=2">
)"))) << text;
  // The same input in both modes: Markdown encodes spaces, double quotes and angle brackets but
  // leaves ' and & alone, whereas HTML turns the quotes, brackets and & into entities and keeps
  // the spaces.
  EXPECT_EQ(escape_target("a \"b\" <c> 'd' &e", false), "a%20%22b%22%20%3Cc%3E%20'd'%20&e");
  EXPECT_EQ(escape_target("a \"b\" <c> 'd' &e", true),
            "a &quot;b&quot; &lt;c&gt; &#39;d&#39; &amp;e");
  // File names are encoded more strictly than targets. Parentheses become %28 and %29, since a
  // bare ")" could end a Markdown link early.
  EXPECT_EQ(percent_encode_name("x_a b(1)~.png"), "x_a%20b%281%29~.png");
}

struct RefusalCase {
  const char* name;
  const char* href;
  // Compared as a prefix, so an entry such as "Invalid attachment: " leaves the detail after it
  // open.
  const char* error;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReferenceRefusals : public NoteImport, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReferenceRefusals, NothingIsWritten) {
  // The local targets are created for every case, apart from "gone.png" and the drive path. A
  // refusal therefore comes from the rule being tested and not from a file that does not exist.
  temp_.write("ext/.git/x.png", "g");
  temp_.write("ext/.orvelle/trash/secret.png", "t");
  temp_.write("ext/.orvelle/attachments/.cache/x.png", "c");
  temp_.write("ext/other.MD", "m");
  temp_.write("shared/x.png", "s");
  // A colon is an ordinary character in a Linux file name, so this file can be opened and only the
  // import's own rule rejects it.
  temp_.write("ext/a:b.png", "c");
  fs::create_directories(outside() / "dir");
  // The link lies inside the note's folder and its target outside, so looking at the written path
  // alone would accept it.
  fs::create_symlink(temp_.root() / "shared/x.png", outside() / "link.png");
  std::string href = GetParam().href;
  const std::string raw = "![](" + href + ")\n";
  fs::path source = write_source("n.md", raw);
  Result<records::NoteContent> done = import_note_core(request(source, raw, {ref(raw, href)}));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().substr(0, std::string(GetParam().error).size()), GetParam().error);
  EXPECT_FALSE(fs::exists(vault() / "Inbox/n.md"));
  EXPECT_EQ(count_files(attachments()), 0u);
}

// Paths are judged by where they lead. ".orvelle/attachments/../trash/secret.png" starts in the
// permitted folder but ends in .orvelle/trash, so it is refused as hidden. Files under
// .orvelle/attachments may be imported, yet a dotted folder below it, such as .cache, may not. A
// folder and a missing file get different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceRefusals,
    ::testing::Values(
        RefusalCase{"hidden", ".git/x.png", "Hidden metadata is not imported as an attachment"},
        RefusalCase{"app_data", ".orvelle/trash/secret.png",
                    "Hidden metadata is not imported as an attachment"},
        RefusalCase{"app_data_through_attachments", ".orvelle/attachments/../trash/secret.png",
                    "Hidden metadata is not imported as an attachment"},
        RefusalCase{"hidden_below_attachments", ".orvelle/attachments/.cache/x.png",
                    "Hidden metadata is not imported as an attachment"},
        RefusalCase{"markdown_any_case", "other.MD",
                    "Import attachments must be relative non-Markdown files"},
        RefusalCase{"colon", "a:b.png", "Import attachments must be relative non-Markdown files"},
        RefusalCase{"drive", "C:/x.png", "Import attachments must be relative non-Markdown files"},
        RefusalCase{"absolute", "/etc/passwd",
                    "Import attachments must be relative non-Markdown files"},
        RefusalCase{
            "climbs_out", "../shared/x.png",
            "Attachments must stay inside the source note's folder or managed attachment root"},
        RefusalCase{
            "link_out", "link.png",
            "Attachments must stay inside the source note's folder or managed attachment root"},
        RefusalCase{"folder", "dir", "Attachment reference must point to a file"},
        RefusalCase{"missing", "gone.png", "Invalid attachment: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteImport, RangesMustBeOrderedCharacterBoundariesInsideTheText) {
  temp_.write("ext/a.png", "1");
  // The first letter takes two bytes, so byte and character positions differ: "a.png" spans bytes
  // 7 to 12 and the whole text has 14 bytes.
  const std::string raw = "é ![](a.png)\n";
  fs::path source = write_source("n.md", raw);
  ExternalNoteReference good = ref(raw, "a.png");
  // True only for the range error itself, so a request that fails for some other reason does not
  // count as refused.
  auto refused = [&](std::vector<ExternalNoteReference> refs) {
    Result<records::NoteContent> done = import_note_core(request(source, raw, std::move(refs)));
    return !done.ok() && done.error() == "Invalid attachment reference range";
  };
  ExternalNoteReference overlap = good;
  // Now 8 to 12, which starts before the first range has ended. Replacing both would rewrite the
  // same bytes twice.
  overlap.from += 1;
  EXPECT_TRUE(refused({good, overlap}));
  EXPECT_TRUE(refused({{1, 3, "a.png", false, false}})) << "starts inside a two-byte character";
  // Ends at 15, one past the 14 bytes of the text. The next request is the empty range 7 to 7,
  // which covers nothing that could be replaced.
  EXPECT_TRUE(refused({{good.from, raw.size() + 1, "a.png", false, false}}));
  EXPECT_TRUE(refused({{good.from, good.from, "a.png", false, false}}));
  // Bad ranges are found before the attachment folder is made, so not even an empty .orvelle is
  // left.
  EXPECT_FALSE(fs::exists(vault() / ".orvelle"));
}

TEST_F(NoteImport, TheSameNoteTwiceGetsANumberedName) {
  temp_.write("ext/a.png", "1");
  const std::string raw = "![](a.png)";
  fs::path source = write_source("Name.md", raw);
  ASSERT_TRUE(import_note_core(request(source, raw, {ref(raw, "a.png")})).ok());
  Result<records::NoteContent> second = import_note_core(request(source, raw, {ref(raw, "a.png")}));
  ASSERT_TRUE(second.ok()) << second.error();
  // The existing note is not overwritten; the new one takes the next free name, "Name (2).md".
  EXPECT_EQ(second->path, (vault() / "Inbox/Name (2).md").string());
  EXPECT_EQ(count_files(attachments()), 2u) << "each import has its own copies";
  // The texts differ although the source is the same, because each links to its own copy under its
  // own prefix.
  EXPECT_NE(read(vault() / "Inbox/Name.md"), read(vault() / "Inbox/Name (2).md"));
}

// Covers an import that fails after it has begun to write: the first attachment is already in the
// vault when the second is refused, so that copy has to be removed again.
TEST_F(NoteImport, ALateFailureTakesTheCopiesBack) {
  temp_.write("ext/a.png", "1");
  temp_.write("ext/b.png", "2");
  temp_.write("elsewhere/b.png", "secret");
  const std::string raw = "![](a.png) ![](b.png)";
  fs::path source = write_source("n.md", raw);
  // After the first copy the second source becomes a link to a file outside: the checks passed,
  // the open must still refuse it.
  Result<records::NoteContent> done = import_note_core(
      request(source, raw, {ref(raw, "a.png"), ref(raw, "b.png")}), [&](size_t index) {
        // The callback receives the index of the attachment just copied. Acting only on index 0
        // makes the swap happen once, between the two copies.
        if (index != 0) return;
        fs::remove(outside() / "b.png");
        fs::create_symlink(temp_.root() / "elsewhere/b.png", outside() / "b.png");
      });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Attachment reference must point to a file");
  EXPECT_EQ(count_files(attachments()), 0u);
  EXPECT_FALSE(fs::exists(vault() / "Inbox/n.md"));
  // The count above sees only regular files; this loop also reports links and folders. It throws
  // if the attachment folder is gone, so the folder itself is expected to remain after the
  // rollback.
  for (const auto& entry : fs::directory_iterator(attachments())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// Unlike the test before, the folder on the way is replaced and not the file. The last name,
// b.png, is then a regular file reached through a link, so refusing links only at the final
// component would not be enough.
TEST_F(NoteImport, AFolderSwappedForALinkAfterTheChecksIsRefused) {
  temp_.write("ext/img/a.png", "1");
  temp_.write("ext/img/b.png", "2");
  temp_.write("elsewhere/b.png", "secret");
  const std::string raw = "![](img/a.png) ![](img/b.png)";
  fs::path source = write_source("n.md", raw);
  Result<records::NoteContent> done = import_note_core(
      request(source, raw, {ref(raw, "img/a.png"), ref(raw, "img/b.png")}), [&](size_t index) {
        if (index != 0) return;
        fs::rename(outside() / "img", outside() / "img-old");
        fs::create_directory_symlink(temp_.root() / "elsewhere", outside() / "img");
      });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Attachment reference must point to a file");
  EXPECT_EQ(count_files(attachments()), 0u);
}

TEST_F(NoteImport, TheSourceAndDestinationAreChecked) {
  const std::string raw = "x";
  fs::path source = write_source("n.md", raw);
  // Success is turned into the text "ok", so a request that is wrongly accepted fails the
  // comparison with a readable value.
  auto error = [&](NoteImportRequest r) {
    Result<records::NoteContent> done = import_note_core(r);
    return done.ok() ? std::string("ok") : done.error();
  };
  // The disk holds "x" while the request expects "y", as if the note had been edited after it was
  // opened.
  NoteImportRequest changed = request(source, "y", {});
  EXPECT_EQ(error(changed), "The source note changed on disk. Reopen it before importing.");
  NoteImportRequest unselected = request(source, raw, {});
  unselected.user_selected = [](const fs::path&) { return false; };
  EXPECT_EQ(error(unselected), "Path was not selected by the user");
  // The source extension is case-sensitive and must be ".md". Attachments are judged the other
  // way: "other.MD" counts as Markdown there and is refused.
  fs::path upper = write_source("N.MD", raw);
  EXPECT_EQ(error(request(upper, raw, {})), "Import source must be a Markdown file");
  fs::create_directories(outside() / "d.md");
  EXPECT_EQ(error(request(outside() / "d.md", raw, {})), "Import source must be a Markdown file");
  // An empty string is not the same as no notebook: it is refused as a path, while std::nullopt
  // below means the vault root.
  EXPECT_EQ(error(request(source, raw, {}, "")), "Path must be a safe vault-relative path");
  // This would resolve to the existing Inbox, but a path with ".." is refused whatever it leads
  // to.
  EXPECT_EQ(error(request(source, raw, {}, "a/../Inbox")),
            "Path must be a safe vault-relative path");
  // The link stays within the vault and points to a valid notebook, which shows that links are
  // refused as such and not only when they lead outside.
  fs::create_directory_symlink(vault() / "Inbox", vault() / "Alias");
  EXPECT_EQ(error(request(source, raw, {}, "Alias")),
            "Import destination must not use symbolic links");
  NoteImportRequest foreign_root = request(source, raw, {});
  // The vault lies beside the note's folder and does not contain the note, so it cannot serve as
  // its attachment root.
  foreign_root.attachment_root = vault();
  EXPECT_EQ(error(foreign_root), "Source attachment root does not own the note");
  Result<records::NoteContent> root = import_note_core(request(source, raw, {}, std::nullopt));
  ASSERT_TRUE(root.ok()) << root.error();
  // The refused attempts left no note behind in the root, so the plain name is still free and no
  // number is added.
  EXPECT_EQ(root->path, (vault() / "n.md").string());
}

TEST_F(NoteImport, ANoteInAVaultRootReachesItsManagedAttachments) {
  fs::path other = temp_.root() / "other-vault";
  temp_.write("other-vault/.orvelle/attachments/x.png", "x");
  // Present but not referenced. The final count of one shows that only listed files are copied.
  temp_.write("other-vault/pdfs/doc.pdf", "pdf");
  const std::string raw = "![](.orvelle/attachments/x.png)";
  fs::path source = temp_.write("other-vault/n.md", raw);
  // The target lies in a dotted folder, which is normally hidden, but .orvelle/attachments
  // directly under the attachment root is the exception.
  NoteImportRequest r = request(source, raw, {ref(raw, ".orvelle/attachments/x.png")});
  r.attachment_root = other;
  Result<records::NoteContent> done = import_note_core(r);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(count_files(attachments()), 1u);
}

TEST_F(NoteImport, TheVaultAttachmentFolderMustNotBeALink) {
  temp_.write("ext/a.png", "1");
  fs::create_directories(vault() / ".orvelle");
  // The link needs an existing target; the refusal is then due to the link itself and not to a
  // folder that cannot be opened.
  fs::create_directories(temp_.root() / "elsewhere");
  fs::create_directory_symlink(temp_.root() / "elsewhere", attachments());
  const std::string raw = "![](a.png)";
  fs::path source = write_source("n.md", raw);
  Result<records::NoteContent> done = import_note_core(request(source, raw, {ref(raw, "a.png")}));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Attachment destination must not use symbolic links");
  // The error alone would not show whether a copy had already been written through the link, so
  // the target is checked as well.
  EXPECT_TRUE(fs::is_empty(temp_.root() / "elsewhere"));
}

}  // namespace
}  // namespace orvelle::imports
