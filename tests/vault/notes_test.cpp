/*
 * Checks the life of a single note file: loading, the checked save, reading its head, falling back
 * to the trash, creating and duplicating. The save tests follow one path: write raw text, load it,
 * change the metadata or body, save with the raw text the caller believes is on disk, then read
 * the file again. That expected text must match the disk byte for byte, so a test that saves twice
 * either restores the file or reads it anew in between. The later tests cover byte-order marks and
 * files opened once for both their stamp and their text.
 */
#include "vault/notes.h"

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "temp_vault.h"
#include "vault/frontmatter.h"
#include "vault/note_head.h"
#include "vault/note_heading.h"
#include "vault/note_rows.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

// Ends with a line break and has a heading equal to its title. Both matter: loading drops the last
// line break, and a heading that already fits lets an unchanged save compare equal.
constexpr std::string_view kNote =
    "---\nid: 11111111-2222-4333-8444-555555555555\ntitle: My Note\ntags:\n- a\npinned: false\n"
    "created: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-02T00:00:00+00:00\n---\n"
    "# My Note\n\nBody text\n";

// The members are initialised in the order they are declared, so vault must stay before path,
// whose initialiser writes the file into it.
struct SaveFixture : ::testing::Test {
  TempVault vault;
  std::filesystem::path path = vault.write("n.md", kNote);
  records::NoteContent read() { return *load_note(path, path.string()); }
  // The last argument is the text the caller last saw on disk. A test passes kNote as long as the
  // file still holds it, and something else to provoke a conflict.
  Result<SaveOutcome> save(const records::NoteMeta& meta, std::string_view body,
                           std::string_view expected) {
    return save_note_checked(vault.root(), path, meta, body, expected);
  }
};

TEST_F(SaveFixture, LoadReadsMetaBodyAndRaw) {
  records::NoteContent note = read();
  EXPECT_EQ(note.path, path.string());
  EXPECT_EQ(note.meta.title, "My Note");
  EXPECT_EQ(note.meta.tags, std::vector<std::string>{"a"});
  // The body comes without the block and without the final line break, whereas raw below is the
  // file as it stands.
  EXPECT_EQ(note.content, "# My Note\n\nBody text");
  EXPECT_EQ(note.raw, kNote);
}

TEST_F(SaveFixture, ConflictWhenDiskDiffersEvenOnlyInLineEnds) {
  records::NoteContent note = read();
  std::string crlf;
  // Gives the same text with CRLF line ends, so the expected text differs from the disk in nothing
  // a reader would see. It still counts as a conflict, and the file is left as it was.
  for (char c : note.raw) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto result = save(note.meta, "changed", crlf);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kSaveConflict);
  EXPECT_EQ(TempVault::read(path), kNote);
}

TEST_F(SaveFixture, UnchangedTest) {
  records::NoteContent note = read();
  struct Row {
    std::string body;
    // Tells whether the save must write. One added line break is no change, because loading took
    // one away; a second one, or a trailing blank, is a change.
    bool written;
  } rows[] = {{note.content, false},
              {note.content + "\n", false},
              {note.content + "\n\n", true},
              {note.content + " ", true}};
  for (const Row& row : rows) {
    // Put back on each pass: a row that writes leaves other text on disk, and the next save
    // against kNote would be a conflict.
    vault.write("n.md", kNote);
    auto result = save(note.meta, row.body, kNote);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->kind == SaveOutcome::Kind::Written, row.written) << "[" << row.body << "]";
  }
}

TEST_F(SaveFixture, ModifiedAloneWritesNothingOtherFieldsDo) {
  records::NoteContent note = read();
  records::NoteMeta meta = note.meta;
  // The modified time alone is no edit; otherwise a save of an untouched note would rewrite the
  // file just to move its date.
  meta.modified.seconds += 1000;
  EXPECT_EQ(save(meta, note.content, kNote)->kind, SaveOutcome::Kind::Unchanged);
  meta = note.meta;
  // In contrast, a single nanosecond in the created time is a change and is written.
  meta.created.nanos += 1;
  EXPECT_EQ(save(meta, note.content, kNote)->kind, SaveOutcome::Kind::Written);
  meta = note.meta;
  meta.tags = {"b"};
  // The save above rewrote the file, so kNote is no longer what the disk holds. The fresh text is
  // also what previous_raw has to return.
  std::string raw = TempVault::read(path);
  auto written = save(meta, note.content, raw);
  ASSERT_EQ(written->kind, SaveOutcome::Kind::Written);
  EXPECT_EQ(written->previous_raw, raw);
  EXPECT_EQ(written->id, note.meta.id);
  EXPECT_EQ(read().meta.tags, std::vector<std::string>{"b"});
  // The metadata sent still had the old modified time, so the later one found in the file was set
  // by the save.
  EXPECT_GT(read().meta.modified, note.meta.modified);
}

TEST_F(SaveFixture, StoredIdWinsOverTheSentOne) {
  records::NoteContent note = read();
  records::NoteMeta meta = note.meta;
  meta.id = "other";
  // Gives the save a reason to write. Without another change, nothing would show which of the two
  // ids goes into the file.
  meta.pinned = true;
  auto result = save(meta, note.content, kNote);
  EXPECT_EQ(result->id, note.meta.id);
  EXPECT_EQ(read().meta.id, note.meta.id);
}

TEST_F(SaveFixture, NoteWithoutIdGetsOneOnFirstSave) {
  const std::string raw = "---\ntitle: T\ncreated: 2024-01-01\nmodified: 2024-01-01\n---\nx";
  vault.write("n.md", raw);
  records::NoteContent note = read();
  // Body and metadata go back just as they were loaded, and the save still writes, because the
  // file has no id yet. The id it returns must be the one now in the file.
  auto sent = save(note.meta, note.content, raw);
  ASSERT_EQ(sent->kind, SaveOutcome::Kind::Written);
  EXPECT_TRUE(base::is_uuid(sent->id));
  EXPECT_EQ(read().meta.id, sent->id);

  // The first save put an id into the file, so the text without one is restored before the second
  // half.
  vault.write("n.md", raw);
  records::NoteMeta meta = note.meta;
  meta.id = "sent-id";
  // With no id in the file, the one that was sent is used as it is, even though it is not a UUID.
  EXPECT_EQ(save(meta, note.content, raw)->id, "sent-id");
}

TEST_F(SaveFixture, CrlfNoteUnchangedStaysChangedIsRewrittenWithLf) {
  const std::string crlf =
      "---\r\nid: x\r\ntitle: T\r\ncreated: 2024-01-01\r\nmodified: 2024-01-01\r\n---\r\nline\r\n";
  vault.write("n.md", crlf);
  records::NoteContent note = read();
  // Line ends alone are no reason to write: the body was loaded from CRLF text and compares equal,
  // so the file keeps its bytes.
  EXPECT_EQ(save(note.meta, note.content, crlf)->kind, SaveOutcome::Kind::Unchanged);
  EXPECT_EQ(TempVault::read(path), crlf);
  // Once there is a real change, the whole file goes to LF, the block included, and not just the
  // edited lines.
  ASSERT_EQ(save(note.meta, "line\nmore", crlf)->kind, SaveOutcome::Kind::Written);
  EXPECT_EQ(TempVault::read(path).find('\r'), std::string::npos);
}

TEST_F(SaveFixture, RetitlesAMatchingHeadingAndKeepsOtherKeys) {
  const std::string raw =
      "---\nid: x\ntitle: My Note\ncustom: keep\ncreated: 2024-01-01\nmodified: 2024-01-01\n"
      "---\n## my note  \nrest";
  vault.write("n.md", raw);
  records::NoteContent note = read();
  records::NoteMeta meta = note.meta;
  meta.title = "Renamed";
  ASSERT_TRUE(save(meta, note.content, raw).ok());
  std::string text = TempVault::read(path);
  // The level-two heading keeps its level and takes the new title. It does not stand in for a
  // title heading, so a level-one heading with the new title is placed before it.
  EXPECT_NE(text.find("\n---\n# Renamed\n\n## Renamed\nrest"), std::string::npos) << text;
  EXPECT_NE(text.find("custom: keep\n"), std::string::npos) << text;
}

TEST_F(SaveFixture, UnreadableFrontmatterKeepsItsKeys) {
  // The bracket is never closed, so the block is not valid YAML, although its title line looks
  // readable.
  const std::string raw = "---\ntitle: Broken\nimportant: [unclosed\n---\nold";
  vault.write("n.md", raw);
  records::NoteContent note = read();
  // No field is taken from a block that does not parse: the title falls back to the file name.
  ASSERT_EQ(note.meta.title, "n");
  auto body_only = save(note.meta, "new", raw);
  ASSERT_TRUE(body_only.ok()) << body_only.error();
  std::string text = TempVault::read(path);
  // The block must come back letter for letter at the start of the file, since it cannot be
  // rebuilt from parsed fields.
  EXPECT_EQ(text.rfind("---\ntitle: Broken\nimportant: [unclosed\n---\n", 0), 0u) << text;
  EXPECT_NE(text.find("new"), std::string::npos);

  records::NoteMeta meta = note.meta;
  // A changed field would have to be written into a block that cannot be read, so the save is
  // refused instead of replacing the block and losing its keys. The expected text is the current
  // one, which rules out a conflict as the cause.
  meta.tags = {"lost?"};
  auto refused = save(meta, "newer", text);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kUnreadableFrontmatter);
  EXPECT_EQ(TempVault::read(path), text);
}

// A block that does not read has no id, and none can be added to it: a save must neither
// invent one (the file would be rewritten on every autosave) nor report one for the history.
TEST_F(SaveFixture, UnreadableFrontmatterNeverGetsAnInventedId) {
  // The second colon followed by a blank makes the line invalid YAML, which is easily done when
  // typing a title by hand.
  const std::string raw = "---\ntitle: Re: budget\n---\nbody";
  vault.write("n.md", raw);
  records::NoteContent note = read();
  ASSERT_EQ(note.meta.id, "");
  // The second form has the final line break that loading would have dropped, and has to compare
  // equal as well.
  for (std::string_view body : {"body", "body\n"}) {
    auto unchanged = save(note.meta, body, raw);
    ASSERT_TRUE(unchanged.ok()) << unchanged.error();
    EXPECT_EQ(unchanged->kind, SaveOutcome::Kind::Unchanged) << "[" << body << "]";
    EXPECT_EQ(TempVault::read(path), raw);
  }
  records::NoteMeta sent = note.meta;
  // An id in the metadata cannot be stored in this block either, so it must not count as a change.
  sent.id = "sent-id";
  EXPECT_EQ(save(sent, "body", raw)->kind, SaveOutcome::Kind::Unchanged);

  auto changed = save(note.meta, "new body", raw);
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(changed->kind, SaveOutcome::Kind::Written);
  EXPECT_EQ(changed->id, "") << "no history under an id the file does not carry";
  EXPECT_EQ(changed->previous_raw, raw);
  const std::string text = TempVault::read(path);
  // The heading "n" comes from the file name, as the title in the block cannot be read. The block
  // above it is unchanged and has gained no id.
  EXPECT_EQ(text, "---\ntitle: Re: budget\n---\n# n\n\nnew body");
  EXPECT_EQ(read().meta.id, "");
}

TEST_F(SaveFixture, PathErrorsAndReadOnlyNote) {
  records::NoteContent note = read();
  EXPECT_EQ(save_note_checked(vault.root(), vault.root() / "none.md", note.meta, "", "").error(),
            "Invalid vault item path: No such file or directory");
  ::chmod(path.c_str(), 0444);
  // The body has changed and the expected text is right, so the file mode is the one thing left to
  // stop the save.
  auto result = save(note.meta, "changed", kNote);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "File is read-only");
  EXPECT_EQ(TempVault::read(path), kNote);
}

struct RetitleCase {
  std::string body;
  std::string expected;
};

// Covers the rule for which line counts as the title's heading, apart from any file or save.
class RetitleTest : public ::testing::TestWithParam<RetitleCase> {};

TEST_P(RetitleTest, Rewrites) {
  // Old and new title are the same, so what changes is just the spelling and spacing of a heading
  // that matches.
  EXPECT_EQ(retitle_heading(GetParam().body, "My Note", "My Note"), GetParam().expected);
}

// A match ignores case, indentation, extra blanks after the hashes and a trailing CR; the rewrite
// keeps the indentation and the level and leaves one blank. Seven hashes, a missing blank or a tab
// after the hash make no heading here, so such lines stay as they are. "nöte" is another word than
// "Note" and does not match.
INSTANTIATE_TEST_SUITE_P(Bodies, RetitleTest,
                         ::testing::Values(RetitleCase{"## my note", "## My Note"},
                                           RetitleCase{"\n  #  MY NOTE \r\nx", "\n  # My Note\nx"},
                                           RetitleCase{"####### My Note", "####### My Note"},
                                           RetitleCase{"#My Note", "#My Note"},
                                           RetitleCase{"#\tMy Note", "#\tMy Note"},
                                           RetitleCase{"# Other", "# Other"}, RetitleCase{"", ""},
                                           RetitleCase{"# my nöte", "# my nöte"}));

TEST(ReadNoteHead, StopsEarlyWithoutBlock) {
  TempVault vault;
  // Has no opening fence, so there is no block to look for and the read may end after the first
  // kHeadBytes.
  auto path = vault.write("n.md", std::string(10000, 'x'));
  EXPECT_EQ(read_note_head(path)->size(), kHeadBytes);
}

TEST(ReadNoteHead, ReadsOnPastALongBlock) {
  TempVault vault;
  // The block is 4 + 3000 + 5 = 3009 bytes, more than one head. The read has to go on to the
  // closing fence and then take kHeadBytes of body for the preview, but not the ten million bytes
  // behind it.
  std::string block = "---\n" + std::string(3000, 'k') + "\n---\n";
  auto path = vault.write("n.md", block + std::string(10'000'000, 'b'));
  auto head = read_note_head(path);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->size(), block.size() + kHeadBytes);
}

TEST(ReadNoteHead, UnclosedBlockStopsAtTheCapAndGivesNoFields) {
  TempVault vault;
  // 13 + 307200 bytes without a closing fence. The cap keeps such a file from being read to its
  // end in search of one.
  std::string text = "---\ntitle: X\n" + std::string(300 * 1024, 'k');
  auto path = vault.write("n.md", text);
  auto head = read_note_head(path);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->size(), kMaxHeadBytes);
  // The title line is within the head, but without a closing fence it is body text, and the title
  // comes from the file name.
  EXPECT_EQ(parse_note(*head, "n.md").meta.title, "n");
}

TEST(ReadNoteHead, ClosingFenceWithTrailingBlanksAndFileEnd) {
  TempVault vault;
  auto path = vault.write("a.md", "---\r\ntitle: X\r\n--- \t\r\n" + std::string(5000, 'b'));
  // The closing fence may carry blanks, a tab and a CR. The block is 5 + 10 + 7 = 22 bytes, so the
  // head is 2070 bytes of a longer file. Had the fence been missed, the head would have run to the
  // end of the file.
  EXPECT_EQ(read_note_head(path)->size(),
            std::string("---\r\ntitle: X\r\n--- \t\r\n").size() + 2048);
  // The closing fence may also be the last thing in the file, with no line break after it.
  auto small = vault.write("b.md", "---\ntitle: X\n---");
  EXPECT_EQ(*read_note_head(small), "---\ntitle: X\n---");
  // A byte that is not UTF-8 becomes the replacement character U+FFFD in a head. A listing can
  // thus still show the note, while reading the whole note fails on the same kind of byte.
  auto bad = vault.write("c.md", "ab\xff");
  EXPECT_EQ(*read_note_head(bad), "ab\xEF\xBF\xBD");
  EXPECT_FALSE(read_note_head(vault.root() / "missing.md").ok());
}

// A listing that also wants the whole note reads it through the same open: its head is
// read_note_head's, byte for byte, and its whole text read_utf8_file's, up to the bound.
TEST(ReadNoteHead, TheHeadWithTheWholeNoteIsTheHeadAndTheFile) {
  TempVault vault;
  const std::string block = "---\ntitle: X\n---\n";
  // "é" cut by the head's end: the head ends in a replacement, the whole text keeps it.
  const std::string cut = std::string(kHeadBytes - 1, 'a') + "\xC3\xA9 tail";
  // The sizes sit on either side of two limits: the head's own length and the bound of 10,000
  // bytes. A file exactly at the bound still comes whole, one byte more does not. Text that is not
  // UTF-8 has a head but no whole, wherever the bad byte lies.
  const struct {
    const char* name;
    std::string text;
    bool whole;  // within the bound of 10,000 bytes and UTF-8
  } cases[] = {
      {"small", "- [ ] a task\n", true},
      {"empty", "", true},
      {"head exactly", std::string(kHeadBytes, 'x'), true},
      {"past the head", std::string(kHeadBytes + 1, 'x'), true},
      {"cut character", cut, true},
      {"block and body", block + std::string(5000, 'b'), true},
      {"the bound", std::string(10000, 'x'), true},
      {"past the bound", std::string(10001, 'x'), false},
      {"not UTF-8", "ab\xff", false},
      {"not UTF-8 past the head", std::string(kHeadBytes + 10, 'a') + "\xff", false},
  };
  for (const auto& c : cases) {
    const auto path = vault.write(std::string(c.name) + ".md", c.text);
    const auto read = read_note_head_and_whole(path, 10000);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(read->text, *read_note_head(path)) << c.name;
    // A missing whole text is not an error: the read above is ok in all the cases, and the
    // optional alone tells the difference.
    ASSERT_EQ(read->whole.has_value(), c.whole) << c.name;
    if (c.whole) {
      EXPECT_EQ(*read->whole, *read_utf8_file(path)) << c.name;
    }
    // Without the whole note, the head alone.
    const auto alone = read_note_head_and_whole(path, 0);
    ASSERT_TRUE(alone.ok()) << c.name;
    EXPECT_EQ(alone->text, *read_note_head(path)) << c.name;
  }
  // Whatever the bound, a note its head holds whole is whole.
  const struct {
    std::string text;
    bool whole;
  } held[] = {
      {"- [ ] a task\n", true},
      {block + std::string(kHeadBytes - 1, 'b'), true},
      {std::string(kHeadBytes, 'x'), false},
      {block + std::string(kHeadBytes + 1, 'b'), false},
  };
  for (size_t i = 0; i < std::size(held); ++i) {
    const auto path = vault.write("held" + std::to_string(i) + ".md", held[i].text);
    // With a bound of 1 no case fits, so a whole text can only come from the head itself. A body
    // of kHeadBytes - 1 leaves the head unfilled, which shows that the file has ended. One of
    // exactly kHeadBytes fills it and is not taken as whole. After a block, the count starts at
    // the body.
    const auto read = read_note_head_and_whole(path, 1);
    ASSERT_TRUE(read.ok()) << i;
    EXPECT_EQ(read->text, *read_note_head(path)) << i;
    ASSERT_EQ(read->whole.has_value(), held[i].whole) << i;
    if (held[i].whole) {
      EXPECT_EQ(*read->whole, held[i].text) << i;
    }
  }
  EXPECT_FALSE(read_note_head_and_whole(vault.root() / "missing.md", 10000).ok());
}

TEST(FileTimeFallback, UsesFileTimesOnlyWithoutKeyLines) {
  TempVault vault;
  // There is no "modified:" line anywhere, but the body has a line that starts with "created:".
  // The two dates therefore take different ways.
  auto path = vault.write("n.md", "---\ntitle: T\n---\nbody\ncreated: in body");
  records::NoteContent note = *load_note(path, "n");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(note.meta.modified.seconds, st.st_mtim.tv_sec);
  // The fraction of a second is taken over too, so notes changed within the same second can still
  // be put in order.
  EXPECT_EQ(note.meta.modified.nanos, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  // A body line "created:" counts as a key line: the date stays "now", not the file's.
  EXPECT_GE(note.meta.created.seconds, st.st_mtim.tv_sec);
}

TEST(ReadNoteInVault, FallsBackToTheTrash) {
  TempVault vault;
  auto trashed = vault.write(".orvelle/trash/x.md", "---\ntitle: Gone\n---\n");
  EXPECT_EQ(read_note_in_vault(vault.root(), trashed)->meta.title, "Gone");
  // When the path is no valid note of the vault, it is tried as an item of the trash, and the
  // error of that second try is the one reported. Hence a missing note is called a trash item.
  EXPECT_EQ(read_note_in_vault(vault.root(), vault.root() / "missing.md").error(),
            "Invalid trash item path: No such file or directory");
  vault.write("elsewhere.txt", "x");
  // The file exists in the vault but is no Markdown, so it too ends in the error of the trash
  // check.
  EXPECT_EQ(read_note_in_vault(vault.root(), vault.root() / "elsewhere.txt").error(),
            "Path must be an item inside the active vault trash");
  auto txt = vault.write(".orvelle/trash/x.txt", "x");
  EXPECT_EQ(read_note_in_vault(vault.root(), txt).error(),
            "Note path must point to a Markdown file");
  auto bad = vault.write("bad.md", "\xff\xfe");
  // Here the path is a valid note and its content is at fault, so the error of the read comes
  // through and the trash is not mentioned.
  EXPECT_EQ(read_note_in_vault(vault.root(), bad).error(), "stream did not contain valid UTF-8");
}

TEST(CreateNote, NumbersTakenNamesAndNeverOverwrites) {
  TempVault vault;
  auto first = create_note(vault.root(), std::nullopt, "Plan");
  // The number goes into the file name and starts at 1 for the second note.
  auto second = create_note(vault.root(), std::nullopt, "Plan");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->path, (vault.root() / "Plan.md").string());
  EXPECT_EQ(second->path, (vault.root() / "Plan 1.md").string());
  EXPECT_EQ(second->relative_path, "Plan 1.md");
  EXPECT_EQ(second->preview, "");
  EXPECT_TRUE(base::is_uuid(first->meta.id));
  EXPECT_EQ(first->meta.created, first->meta.modified);
  // A dangling link holds the next name: it is skipped, not written through.
  std::filesystem::create_symlink(vault.outside() / "target.md", vault.root() / "Plan 2.md");
  auto third = create_note(vault.root(), std::nullopt, "Plan");
  EXPECT_EQ(third->path, (vault.root() / "Plan 3.md").string());
  EXPECT_FALSE(std::filesystem::exists(vault.outside() / "target.md"));

  std::string text = TempVault::read(vault.root() / "Plan.md");
  // A new note is its block and one line break. Parsing it must give back the metadata that was
  // returned, so the times may not lose precision on the way to disk.
  EXPECT_EQ(text, write_fresh_frontmatter(first->meta) + "\n");
  EXPECT_EQ(parse_note(text, "Plan.md").meta, first->meta);
}

TEST(CreateNote, NotebookChecksAndTitles) {
  TempVault vault;
  vault.mkdir("Work");
  auto in_notebook = create_note(vault.root(), "Work", "  Odd: title ");
  ASSERT_TRUE(in_notebook.ok()) << in_notebook.error();
  // The name on disk is made fit: outer blanks go and the colon becomes a hyphen. The title in the
  // metadata keeps what was typed.
  EXPECT_EQ(in_notebook->relative_path, "Work/Odd- title.md");
  EXPECT_EQ(in_notebook->meta.title, "  Odd: title ");
  // As with notebooks, an empty string is not the vault root; the root is asked for with no value.
  EXPECT_EQ(create_note(vault.root(), "", "x").error(), "Path must be a safe vault-relative path");
  EXPECT_EQ(create_note(vault.root(), "../x", "x").error(),
            "Path must be a safe vault-relative path");
  EXPECT_EQ(create_note(vault.root(), ".orvelle", "x").error(),
            "Path must stay inside the active vault");
  // A missing notebook is not created along the way: the call fails.
  EXPECT_EQ(create_note(vault.root(), "Missing", "x").error(),
            "Invalid vault item path: No such file or directory");
  // A blank title would make a hidden ".md" file that no list shows.
  auto blank = create_note(vault.root(), std::nullopt, "   ");
  EXPECT_EQ(blank->relative_path, "Untitled.md");
}

TEST(DuplicateNote, CopiesWithNumberedTitlesAndKeepsOtherKeys) {
  TempVault vault;
  auto source = vault.write(
      "Plan.md",
      "---\nid: src\ntitle: 'Plan '\ntags: [x]\npinned: true\nextra: 5\n---\n# Plan\nbody");
  std::vector<std::string> titles;
  for (int i = 0; i < 3; ++i) {
    // Copies the same source three times. Numbering begins at 2 for the second copy, unlike new
    // notes, where the second gets 1.
    auto copy = duplicate_note(vault.root(), source);
    ASSERT_TRUE(copy.ok()) << copy.error();
    titles.push_back(copy->meta.title);
    EXPECT_FALSE(copy->meta.pinned);
    // A copy is a note of its own: it needs a new id and is not pinned, while the tags go with it.
    EXPECT_NE(copy->meta.id, "src");
    EXPECT_EQ(copy->meta.tags, std::vector<std::string>{"x"});
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Plan copy", "Plan copy 2", "Plan copy 3"}));
  std::string text = TempVault::read(vault.root() / "Plan copy 2.md");
  EXPECT_NE(text.find("extra: 5\n"), std::string::npos) << text;
  // The heading matched the source's title, so it takes the title of the copy.
  EXPECT_NE(text.find("---\n# Plan copy 2\nbody"), std::string::npos) << text;
  EXPECT_EQ(TempVault::read(source).find("copy"), std::string::npos);
}

// Editors on other systems start files with a byte-order mark; the block after it is the
// note's own, and the mark stays where the file had it.
TEST(ByteOrderMark, FrontmatterAfterTheMarkIsReadAndTheMarkKept) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Three shapes behind the same mark: LF with a heading, CRLF with a heading, and a block with an
  // unknown key whose body has no heading.
  const std::string documents[] = {
      std::string(kNote),
      "---\r\nid: 11111111-2222-4333-8444-555555555555\r\ntitle: My Note\r\ntags: []\r\n"
      "pinned: false\r\ncreated: 2024-01-01T00:00:00+00:00\r\n---\r\n# My Note\r\n\r\nBody "
      "text\r\n",
      "---\nid: 11111111-2222-4333-8444-555555555555\ntitle: My Note\nextra: kept\n---\n"
      "Body text\n\nSecond paragraph\n",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    TempVault vault;
    const std::string raw = std::string(kBom) + document;
    const std::filesystem::path path = vault.write("n.md", raw);

    records::NoteContent note = *load_note(path, path.string());
    EXPECT_EQ(note.meta.id, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(note.meta.title, "My Note");
    EXPECT_EQ(note.content.find(kBom), std::string::npos) << "the mark is not body text";
    EXPECT_EQ(note.content.find("title:"), std::string::npos);
    // The listing works from the head and not from load_note, so it has to get past the mark by
    // itself.
    auto head = read_note_head(path);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(build_note_list_item(*head, path, vault.root()).meta.title, "My Note");

    // Dropping the mark from the body must not look like an edit: saving what was loaded writes
    // nothing.
    auto unchanged = save_note_checked(vault.root(), path, note.meta, note.content, raw);
    ASSERT_TRUE(unchanged.ok()) << unchanged.error();
    EXPECT_EQ(unchanged->kind, SaveOutcome::Kind::Unchanged);
    EXPECT_EQ(TempVault::read(path), raw);

    const std::string edited = note.content + "\n\nOne more line";
    auto written = save_note_checked(vault.root(), path, note.meta, edited, raw);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written->kind, SaveOutcome::Kind::Written);
    EXPECT_EQ(written->id, "11111111-2222-4333-8444-555555555555");
    const std::string after = TempVault::read(path);
    ASSERT_EQ(after.substr(0, 3), kBom) << "the mark stays first";
    // Searches from byte 3, just behind the mark, which is three bytes long. A second mark would
    // mean that the old start of the file had ended up in the body.
    EXPECT_EQ(after.find(kBom, 3), std::string::npos);
    const std::string without_mark = after.substr(3);
    EXPECT_EQ(without_mark.rfind("---\n", 0), 0u) << "one block, right after the mark";
    // Counts the id lines. Two would mean that the old block was not recognised and a new one was
    // placed in front of it.
    size_t ids = 0;
    for (size_t at = after.find("id: "); at != std::string::npos; at = after.find("id: ", at + 1)) {
      ++ids;
    }
    EXPECT_EQ(ids, 1u) << after;
    records::NoteContent reread = *load_note(path, path.string());
    // Compares just the end, because the save puts a title heading before a body that lacks one,
    // as in the third document.
    EXPECT_TRUE(reread.content.ends_with(edited)) << reread.content;
    EXPECT_EQ(reread.meta.title, "My Note");
    if (document.find("extra: kept") != std::string::npos) {
      EXPECT_NE(after.find("extra: kept"), std::string::npos);
    }
  }
}

TEST(ByteOrderMark, NoteWithoutBlockKeepsTheMarkBeforeItsNewBlock) {
  TempVault vault;
  const std::string raw = "\xEF\xBB\xBFPlain text\n";
  const std::filesystem::path path = vault.write("plain.md", raw);
  records::NoteContent note = *load_note(path, path.string());
  // The mark belongs neither to the body nor to a block, and must be kept even though there is no
  // block to hold on to.
  EXPECT_EQ(note.content, "Plain text");
  auto written = save_note_checked(vault.root(), path, note.meta, "Plain text, edited", raw);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::string after = TempVault::read(path);
  // The new block goes between the mark and the text. A mark left behind the block would hide in
  // the body, and one before it keeps its place as the first bytes of the file.
  EXPECT_EQ(after.rfind("\xEF\xBB\xBF---\n", 0), 0u) << after;
  EXPECT_TRUE(load_note(path, path.string())->content.ends_with("Plain text, edited"));
}

// A file opened for a read gives the stamp a stat of its path gives and the text read_utf8_file
// reads, or fails where it fails.
TEST(OpenedFile, GivesTheStampOfItsPathAndTheWholeText) {
  TempVault vault;
  // An empty file, short and long text, a character of two bytes, and a byte that is not UTF-8,
  // for which both ways of reading have to fail with the same error.
  const std::vector<std::string> texts = {"", "one line", std::string(70000, 'x') + "\n- [ ] end",
                                          "caf\xC3\xA9", "bad \xFF byte"};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::filesystem::path file = vault.write("n" + std::to_string(i) + ".md", texts[i]);
    auto opened = OpenedFile::open(file);
    ASSERT_TRUE(opened.ok());
    // The stamp of the open file must equal the one taken by path; a difference would make an
    // unchanged note look changed.
    EXPECT_EQ(opened->stamp(), file_stamp(file));
    const auto text = opened->read_utf8();
    const auto expected = read_utf8_file(file);
    ASSERT_EQ(text.ok(), expected.ok()) << i;
    if (text.ok()) {
      EXPECT_EQ(*text, *expected);
    } else {
      EXPECT_EQ(text.error(), expected.error());
    }
  }
  EXPECT_FALSE(OpenedFile::open(vault.root() / "missing.md").ok());
}

// A file that grew after it was opened is read to its end, past the size its stamp gave.
TEST(OpenedFile, ReadsPastTheSizeAtTheOpen) {
  TempVault vault;
  const std::filesystem::path file = vault.write("grows.md", "start");
  auto opened = OpenedFile::open(file);
  ASSERT_TRUE(opened.ok());
  // The write has to go into the same file: with a new file put in its place, the one already open
  // would still hold the old text.
  vault.write("grows.md", "start, and then much more than before");
  const auto text = opened->read_utf8();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "start, and then much more than before");
  // The stamp stays as it was at the open, 5 bytes for "start", although more was read. It
  // describes the file at that moment and not the text returned.
  EXPECT_EQ(opened->stamp().size, 5u);
}

}  // namespace
}  // namespace orvelle::vault
