// Edits by revision over a small vault: the order of the refusals, the unique find, the title
// and tag bounds, secret blocks, the body bound, and the save with its version and event.
#include "mcp/tools/note_edit.h"

#include <gtest/gtest.h>

#include "app/mcp_link.h"
#include "base/hash.h"
#include "fake_windows.h"
#include "history/history_paths.h"
#include "mcp/policy/vault_identity.h"
#include "mcp/tools/note_paths.h"
#include "note_tools_fixture.h"

namespace orvelle::mcp {
namespace {

constexpr std::string_view kId = "5b0f3c1e-8f4e-4c2a-9a57-0d7a3e1b2c44";

// Builds a note with the full set of frontmatter keys. `extra` goes in just before the closing
// fence, so it must end with a line break, as "color: blue\n" does. The fixed title, tag and
// pinned values are the ones a later test sends back unchanged.
std::string note_text(std::string_view body, std::string_view id = kId,
                      std::string_view extra = "") {
  return "---\nid: " + std::string(id) +
         "\ntitle: Plan\ntags:\n  - work\npinned: false\ncreated: 2026-01-02T03:04:05Z\n"
         "modified: 2026-01-02T03:04:05Z\n" +
         std::string(extra) + "---\n" + std::string(body);
}

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

class NoteEditTest : public testing::NoteVault {
 protected:
  records::Edit edit_of(const std::string& path = "plan.md") {
    records::Edit edit;
    edit.path = path;
    // The revision is the hash of the file as it is now, so the note must be written before this
    // call. The edit carries no change yet; the test has to add one.
    edit.expected_revision = base::sha256_hex(testing::read_text(root() / path));
    return edit;
  }
  std::string prepared(const records::Edit& edit) {
    Result<EditPlan> plan = prepare_note_edit(grant_, edit);
    // The "body:" prefix keeps a success apart from an error message, so one string comparison
    // covers both outcomes.
    return plan.ok() ? "body:" + plan->body : plan.error();
  }
};

TEST_F(NoteEditTest, ChangeRulesAndTheirMessages) {
  put("plan.md", note_text("aaa and bb bb\nwork\n"));
  using Change = std::function<void(records::Edit&)>;
  struct Case {
    const char* name;
    Change change;
    std::string expected;
  };
  const auto text = [](std::string find, std::string replace) {
    // Captured by value, because the returned function runs long after the parameters are gone.
    return [=](records::Edit& e) { e.find = find, e.replace = replace; };
  };
  // Cases that touch only metadata expect the body back as it was. The title bound counts
  // characters: 500 times "é" is 1000 bytes and passes, while 501 ASCII letters do not. A title of
  // blanks is refused even when one of them is the wide U+3000.
  const std::vector<Case> cases = {
      // "aa" occurs once in "aaa", at its start.
      {"overlap", text("aa", "X"), "body:Xa and bb bb\nwork\n"},
      {"twice", text("bb", "X"), std::string(kBadTextEdit)},
      {"missing", text("zz", "X"), std::string(kBadTextEdit)},
      {"empty find", text("", "X"), std::string(kBadTextEdit)},
      {"delete", text(" and", ""), "body:aaa bb bb\nwork\n"},
      // Only the body is searched: "Plan" is only in the frontmatter.
      {"frontmatter only", text("Plan", "X"), std::string(kBadTextEdit)},
      {"replace alone", [](records::Edit& e) { e.replace = "X", e.title = "New"; },
       std::string(kBadTextEdit)},
      {"find alone", [](records::Edit& e) { e.find = "aaa", e.title = "New"; },
       std::string(kBadTextEdit)},
      {"nothing", [](records::Edit&) {}, std::string(kNoChange)},
      {"upper-case revision",
       [](records::Edit& e) {
         // The digest has the same value in upper case, yet it is refused: the revision is
         // compared as exact text. The title set below gives the edit a real change, so the
         // missing change cannot be the reason.
         for (char& c : e.expected_revision) c = static_cast<char>(std::toupper(c));
         e.title = "New";
       },
       std::string(kRevisionMismatch)},
      {"title of 500 multi-byte characters", [](records::Edit& e) { e.title = repeat("é", 500); },
       "body:aaa and bb bb\nwork\n"},
      {"title of 501", [](records::Edit& e) { e.title = repeat("a", 501); },
       std::string(kBadTitle)},
      {"title of spaces", [](records::Edit& e) { e.title = " \t\u3000"; }, std::string(kBadTitle)},
      {"title with a line break", [](records::Edit& e) { e.title = "a\nb"; },
       std::string(kBadTitle)},
      {"no tags", [](records::Edit& e) { e.tags = std::vector<std::string>{}; },
       "body:aaa and bb bb\nwork\n"},
      {"101 tags", [](records::Edit& e) { e.tags = std::vector<std::string>(101, "t"); },
       std::string(kBadTags)},
      {"empty tag",
       [](records::Edit& e) {
         // The empty tag comes second, so a check of the first entry alone would miss it.
         e.tags = std::vector<std::string>{"a", ""};
       },
       std::string(kBadTags)},
      {"tag of 512 bytes",
       [](records::Edit& e) { e.tags = std::vector<std::string>{repeat("a", 512)}; },
       "body:aaa and bb bb\nwork\n"},
      {"tag of 513 bytes",
       [](records::Edit& e) { e.tags = std::vector<std::string>{repeat("a", 513)}; },
       std::string(kBadTags)},
      // Bytes, not characters: 200 three-byte characters.
      {"tag of 600 bytes",
       [](records::Edit& e) { e.tags = std::vector<std::string>{repeat("\u20ac", 200)}; },
       std::string(kBadTags)},
      {"tag with a line break", [](records::Edit& e) { e.tags = std::vector<std::string>{"a\rb"}; },
       std::string(kBadTags)},
      {"pinned", [](records::Edit& e) { e.pinned = true; }, "body:aaa and bb bb\nwork\n"},
      {"secret introduced", text("aaa", "orvelle-secret"), std::string(kSecretBody)},
  };
  for (const Case& c : cases) {
    // A fresh edit for each case keeps one case's change out of the next.
    records::Edit edit = edit_of();
    c.change(edit);
    EXPECT_EQ(prepared(edit), c.expected) << c.name;
  }
}

TEST_F(NoteEditTest, MetadataTakesTheValuesAsSent) {
  put("plan.md", note_text("Body\n"));
  records::Edit edit = edit_of();
  edit.title = "  Spaced  ";
  // The leading blank, the order and the duplicate must all survive: tags are neither trimmed,
  // sorted nor merged.
  edit.tags = std::vector<std::string>{" b", "a", "a"};
  edit.pinned = true;
  Result<EditPlan> plan = prepare_note_edit(grant_, edit);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->meta.title, "  Spaced  ");
  EXPECT_EQ(plan->meta.tags, (std::vector<std::string>{" b", "a", "a"}));
  EXPECT_TRUE(plan->meta.pinned);
  EXPECT_EQ(plan->meta.id, kId);
  // `raw` is still the text as read from the file, although `meta` already holds the new values.
  EXPECT_EQ(plan->raw, note_text("Body\n"));
  EXPECT_EQ(plan->path, root() / "plan.md");
}

TEST_F(NoteEditTest, TheNoteMustBeCanonicalFirstThenCarryAnId) {
  // This note has frontmatter but lacks tags, pinned and the dates, and the next has none at all.
  // Both are refused for their form. The third has every key and an empty quoted id, so it gets
  // past the form and fails on the id.
  put("legacy.md", "---\nid: x\ntitle: T\n---\nBody\n");
  put("plain.md", "Body\n");
  put("empty-id.md", note_text("Body\n", "\"\""));
  put("secret.md", note_text("Body <!-- orvelle-secret:abc -->\n"));
  struct Case {
    const char* path;
    bool text_edit;
    std::string_view expected;
  };
  for (const Case& c :
       {Case{"legacy.md", false, kNotCanonical}, Case{"plain.md", false, kNotCanonical},
        Case{"empty-id.md", false, kNoStableId},
        // A secret block leaves metadata editable, never the text.
        Case{"secret.md", true, kSecretBody}, Case{"secret.md", false, ""}}) {
    records::Edit edit = edit_of(c.path);
    if (c.text_edit) {
      // "Body" occurs once and lies outside the secret marker, so the find itself is valid and the
      // refusal comes from the secret alone.
      edit.find = "Body";
      edit.replace = "Text";
    } else {
      edit.title = "New";
    }
    Result<EditPlan> plan = prepare_note_edit(grant_, edit);
    // Success is turned into an empty string, so the case that expects "" passes only when the
    // plan is accepted.
    EXPECT_EQ(plan.ok() ? "" : plan.error(), c.expected) << c.path;
  }
}

TEST_F(NoteEditTest, TheEditedBodyIsBoundedAt2MiB) {
  // The filler is 1048576 bytes. The body is "@" plus 1048576 bytes of "y", so the edit gives
  // 1048576 + 1048576 = 2097152 bytes, and 2097153 in the second round. The note on disk stays
  // near 1 MiB both times, so it is the result that is measured.
  const std::string filler = std::string(1048576, 'x');
  for (size_t extra : {size_t{0}, size_t{1}}) {
    // Replacing the one "@" with the filler gives a body of exactly 2 MiB, or one byte more.
    std::string body = "@" + std::string(kMaxEditedBodyBytes - filler.size() + extra, 'y');
    put("big.md", note_text(body));
    // Taken after put, since the second round writes a different text under the same name.
    records::Edit edit = edit_of("big.md");
    edit.find = "@";
    edit.replace = filler;
    Result<EditPlan> plan = prepare_note_edit(grant_, edit);
    if (extra == 0) {
      ASSERT_TRUE(plan.ok()) << plan.error();
      EXPECT_EQ(plan->body.size(), kMaxEditedBodyBytes);
    } else {
      EXPECT_EQ(plan.ok() ? "" : plan.error(), kBodyTooLarge);
    }
  }
}

TEST_F(NoteEditTest, PathMessagesPassThrough) {
  records::Edit edit;
  // Well formed but matching no note, so a path message here shows that the path is judged before
  // the revision.
  edit.expected_revision = std::string(64, '0');
  edit.title = "New";
  for (auto [path, expected] :
       {std::pair{"missing.md", kPathUnavailable}, std::pair{"a\\b.md", kPathForm},
        std::pair{".orvelle/x.md", kPathHidden}}) {
    edit.path = path;
    EXPECT_EQ(prepared(edit), expected) << path;
  }
}

TEST(EditEventPath, JoinsTheSettingsVaultPathWithEachPart) {
  records::Grant grant;
  grant.vault.path = "/home/u/Notes";
  // Differs from the vault path on purpose: a result built from the root instead of the settings
  // path would fail.
  grant.root = "/srv/real/Notes";
  EXPECT_EQ(*edit_event_path(grant, "a/b/c.md"), "/home/u/Notes/a/b/c.md");
  EXPECT_EQ(*edit_event_path(grant, "c.md"), "/home/u/Notes/c.md");
  // The index and the windows know a note by one path only.
  EXPECT_EQ(*edit_event_path(grant, "Projects/./Plan.md"), "/home/u/Notes/Projects/Plan.md");
  EXPECT_EQ(*edit_event_path(grant, "a/././b.md"), "/home/u/Notes/a/b.md");
}

class ApplyNoteEditTest : public testing::NoteVault {
 protected:
  // config() runs before this class's own members exist, which works because it reads only root_
  // and grant_ from the base class.
  ApplyNoteEditTest() : state_(config()) {
    grant_.vault.path = root_.string();
    write_text(root_ / ".orvelle" / "config.json", R"({"version":"0.1.0"})");
    // The marker must be on disk before its digest is taken. Apply refuses once the file no longer
    // matches this digest.
    grant_.marker = vault_marker_digest(root_).value();
  }
  records::AppConfig config() {
    records::AppConfig c;
    records::VaultConfig v;
    v.path = root_.string();
    v.name = "Notes";
    // Ties the saved vault to the grant the edits are made under.
    v.mcp_grant_id = grant_.id;
    c.vaults.push_back(v);
    return c;
  }
  void write_text(const testing::fs::path& p, std::string_view t) { testing::write_text(p, t); }
  Result<nlohmann::json> apply(const records::Edit& edit) {
    // The caller takes the write lock and moves the guard into the EditWrite, so releasing it is
    // up to apply_note_edit. A guard left over from an earlier call would make this try_acquire
    // fail.
    std::optional<base::VaultLock::Guard> hold = state_.write_lock->try_acquire();
    EXPECT_TRUE(hold);
    return apply_note_edit(
        app::mcp_host(state_), grant_, edit,
        EditWrite{std::move(*hold), nullptr, 20, *edit_event_path(grant_, edit.path), windows_});
  }
  records::Edit edit_of(const std::string& path) {
    records::Edit edit;
    edit.path = path;
    edit.expected_revision = base::sha256_hex(testing::read_text(root() / path));
    return edit;
  }

  app::AppState state_;
  // Shared with each EditWrite, so the test can still read the recorded events after the edit is
  // done.
  std::shared_ptr<testing::FakeWindows> windows_ = std::make_shared<testing::FakeWindows>();
};

TEST_F(ApplyNoteEditTest, WritesLikeAnEditorSaveAndTellsTheWindows) {
  // `color` is a key the edit knows nothing about; it is there to show that a save does not drop
  // it.
  const std::string before = note_text("Hello world\n", kId, "color: blue\n");
  put("dir/plan.md", before);
  records::Edit edit = edit_of("dir/plan.md");
  edit.find = "world";
  edit.replace = "agents";
  Result<nlohmann::json> result = apply(edit);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string after = testing::read_text(root() / "dir/plan.md");
  EXPECT_NE(after.find("Hello agents\n"), std::string::npos);
  // The store keeps the other keys and sets `modified`.
  EXPECT_NE(after.find("color: blue"), std::string::npos);
  EXPECT_EQ(after.find("modified: 2026-01-02T03:04:05Z"), std::string::npos);
  // Comparing the whole dump also catches an extra key. The order written here does not matter,
  // since nlohmann::json sorts object keys. The revision is the hash of the file as saved, with
  // its new `modified` value.
  EXPECT_EQ(result->dump(), nlohmann::json({{"applied", true},
                                            {"changed", true},
                                            {"path", "dir/plan.md"},
                                            {"rereadRequired", true},
                                            {"revision", base::sha256_hex(after)}})
                                .dump());
  // The text from before is kept as a version.
  testing::fs::path versions = history::note_history_dir(root(), kId).value();
  // The version folder is found by the note's id, not by its path.
  ASSERT_TRUE(testing::fs::is_directory(versions));
  EXPECT_FALSE(testing::fs::is_empty(versions));
  std::vector<testing::SentEvent> sent = windows_->events();
  // Must stop the test on a wrong count, because the next lines index the first event.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "file-changed");
  EXPECT_EQ(sent[0].payload["path"], (root() / "dir" / "plan.md").string());
  EXPECT_EQ(sent[0].payload["event_type"], "modify");
  EXPECT_FALSE(state_.write_lock->is_held());
}

TEST_F(ApplyNoteEditTest, TheSameValuesChangeNothingAndTellNoOne) {
  const std::string before = note_text("Body\n");
  put("plan.md", before);
  records::Edit edit = edit_of("plan.md");
  // These are the values note_text writes. An edit with no fields is refused with kNoChange, but
  // one whose fields equal the note's succeeds with `changed` false. Nothing is saved, so even
  // `modified` stays and the revision is still that of the old text.
  edit.title = "Plan";
  edit.tags = std::vector<std::string>{"work"};
  edit.pinned = false;
  Result<nlohmann::json> result = apply(edit);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["changed"], false);
  EXPECT_EQ((*result)["revision"], base::sha256_hex(before));
  EXPECT_EQ(testing::read_text(root() / "plan.md"), before);
  EXPECT_TRUE(windows_->events().empty());
  EXPECT_FALSE(state_.write_lock->is_held());
}

TEST_F(ApplyNoteEditTest, RefusalsLeaveTheNoteAndReleaseTheWriteLock) {
  const std::string before = note_text("Body\n");
  put("plan.md", before);
  records::Edit edit = edit_of("plan.md");
  edit.title = "New";
  // Changes the marker after the grant took its digest. The edit is otherwise valid, so the
  // refusal comes from the vault check.
  write_text(root_ / ".orvelle" / "config.json", "{}");
  Result<nlohmann::json> changed_vault = apply(edit);
  EXPECT_FALSE(changed_vault.ok());
  EXPECT_FALSE(state_.write_lock->is_held());
  // The marker is still the changed one, so getting the revision message here shows that the
  // revision is compared before the vault is checked.
  edit.expected_revision = std::string(64, '0');
  EXPECT_EQ(apply(edit).error(), kRevisionMismatch);
  EXPECT_EQ(testing::read_text(root() / "plan.md"), before);
  EXPECT_TRUE(windows_->events().empty());
  EXPECT_FALSE(state_.write_lock->is_held());
}

}  // namespace
}  // namespace orvelle::mcp
