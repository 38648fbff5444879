#pragma once
// When a note is renamed or a note or notebook moves, the wiki links and Markdown links other
// notes hold to it would break. These functions find the links outside code and point them at
// the new place, one atomic write per changed note.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "records/json_write.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"

namespace orvelle::vault {

// One renamed or moved note: its link reference and title before and after.
struct RenameRule {
  std::string old_ref;
  std::string new_ref;
  // The title by which links may still name the note, and the title that replaces it.
  std::string old_title;
  std::string new_title;
  // Wiki links naming `old_title` follow to `new_title`.
  bool title_rules = false;
  // Links naming the note by its bare name (no folder) may follow.
  bool file_rules = false;

  bool operator==(const RenameRule&) const = default;
};

// The rule as the links-rewritten event sends it, keys in field order.
records::OrderedJson to_json(const RenameRule& rule);

// A note whose own folder changed: its relative Markdown links are re-based from `old_folder`.
struct MovedNote {
  std::filesystem::path path;  // where it is now
  std::string old_folder;      // folder part of its old reference, empty at the vault root
};

// One note whose text the pass changed and wrote.
struct RewrittenNote {
  std::string path;
  std::string old_raw;
  std::string new_raw;

  bool operator==(const RewrittenNote&) const = default;
};

// What a pass did: the rules it was given and the notes it rewrote, in walk order.
struct LinkRewriteResult {
  std::vector<RenameRule> renames;
  std::vector<RewrittenNote> rewritten;
};

// The rules of one pass, looked up by lower-cased reference, title and bare name so a lookup
// costs the same however many notes moved.
class RenameIndex {
 public:
  explicit RenameIndex(std::vector<RenameRule> rules);

  const std::vector<RenameRule>& rules() const { return rules_; }

  // The rule whose `old_ref` equals `reference` (Unicode lower case); the later rule of two
  // equal references wins.
  const RenameRule* find(std::string_view reference) const;
  // The first rule with `title_rules` whose `old_title` equals `stem` (lower case).
  const RenameRule* title_rule(std::string_view stem) const;
  // The first rule with `file_rules` whose old name equals `stem` (lower case) and whose name
  // changed.
  const RenameRule* by_name(std::string_view stem) const;
  // The first rule whose `old_title` is exactly `text` and differs from its `new_title`.
  const RenameRule* text_rule(std::string_view text) const;

 private:
  std::vector<RenameRule> rules_;
  std::unordered_map<std::string, size_t> by_ref_;
  std::unordered_map<std::string, size_t> by_title_;
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<std::string, size_t> by_text_;
};

// `rules.find(text)`.
const RenameRule* find_link_rename(const RenameIndex& rules, std::string_view text);

// Number of notes of the vault walk per lower-cased file stem.
using StemCounts = std::unordered_map<std::string, size_t>;
StemCounts count_note_stems(const std::filesystem::path& vault);
// The same counts over notes already walked.
StemCounts count_note_stems(const std::vector<std::filesystem::path>& notes);
// Those counts of only the `lowered` stems (lower-cased), as cheaply as the walk allows: a
// rename asks about two names of 100,000.
StemCounts count_note_stems(const std::vector<std::filesystem::path>& notes,
                            const std::vector<std::string>& lowered);

// What the rewriter needs of a note that moved: where it lay, and whether a vault-relative
// path names an existing file.
struct MovedNoteContext {
  std::string old_folder;
  std::function<bool(std::string_view relative)> exists;
};

// What happened to the links of one note.
struct NoteLinkReport {
  // Links (or their texts) left as they were because the new name cannot be written inside a
  // link: a title or name holding "[", "]", "|", "#" or "^" would split or retarget it.
  size_t unwritable = 0;
};

// The note text with every link outside code that a rule applies to pointed at its new place;
// the text itself when nothing applied. `folder` is the note's own folder (vault-relative).
// `names` gets, lower-cased, every name the text's links ask the rules for: no rule whose old
// reference, old title and old bare name are all missing from them can change the text.
std::string rewrite_note_links(std::string_view text, const RenameIndex& rules,
                               std::string_view folder,
                               const std::optional<MovedNoteContext>& moved,
                               NoteLinkReport* report = nullptr,
                               std::vector<std::string>* names = nullptr);

// Rewrites single notes with one pass's rules: the rules indexed once, the moved notes by path.
class LinkRewriter {
 public:
  LinkRewriter(std::filesystem::path vault, std::vector<RenameRule> rules,
               std::vector<MovedNote> moved);
  // The moved-note lookup points into the rewriter itself.
  LinkRewriter(const LinkRewriter&) = delete;
  LinkRewriter& operator=(const LinkRewriter&) = delete;

  const std::vector<RenameRule>& rules() const { return index_.rules(); }
  const std::vector<MovedNote>& moved() const { return moved_; }
  // Whether `note` is one of the moved notes, whose relative links are re-based.
  bool is_moved(const std::filesystem::path& note) const;
  // The note's text with the rules applied (equal to `text` when nothing applied); links that
  // cannot take the new name are logged. `names` as rewrite_note_links gives them.
  std::string rewrite(const std::filesystem::path& note, std::string_view text,
                      std::vector<std::string>* names = nullptr) const;

 private:
  std::filesystem::path vault_;
  RenameIndex index_;
  std::vector<MovedNote> moved_;
  std::unordered_map<std::string, const MovedNote*> moved_by_path_;
};

// One note a pass is to rewrite.
struct PlannedRewrite {
  std::filesystem::path path;
  std::string old_raw;
  std::string new_raw;
};

// What a pass will write, worked out before anything is written so that the move journal can
// name every note first.
struct LinkRewritePlan {
  std::vector<RenameRule> rules;
  std::vector<MovedNote> moved;
  std::vector<PlannedRewrite> notes;  // walk order
};

// `keep` runs on a writer thread just before a note's text is replaced, with the text it had: the
// rename commands keep it as a version there. `settle` runs once after every note's `keep` and
// before the first note is replaced, so what they kept is made durable at once. Must not throw.
struct BeforeNoteRewrite {
  using Keep = std::function<void(const std::filesystem::path& note, std::string_view old_raw)>;

  BeforeNoteRewrite() = default;
  template <typename F>
  requires std::is_invocable_v<const F&, const std::filesystem::path&, std::string_view>
  BeforeNoteRewrite(F keep_note) : keep(std::move(keep_note)) {}  // NOLINT: a plain callback
  BeforeNoteRewrite(Keep keep_note, std::function<void()> settle_all)
      : keep(std::move(keep_note)), settle(std::move(settle_all)) {}

  explicit operator bool() const { return static_cast<bool>(keep); }
  void operator()(const std::filesystem::path& note, std::string_view old_raw) const {
    keep(note, old_raw);
  }

  Keep keep;
  std::function<void()> settle;
};

// Reads every note of the vault walk but `leave_alone` (in parallel) and works out its new
// text. A note that cannot be read, or whose text does not change, is left out. Writes nothing.
LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault, std::vector<RenameRule> rules,
                                  std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone);
// The same over `notes`, the vault's note walk taken by the caller.
LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault,
                                  const std::vector<std::filesystem::path>& notes,
                                  std::vector<RenameRule> rules, std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone);
// The same over a walk with stamps, begun at `looked`: the names each note's links ask for are
// kept in `catalogue` by its stamp, and a note whose kept names match no rule is not read again
// (it cannot change). Moved notes are always read.
LinkRewritePlan plan_link_rewrite(const std::filesystem::path& vault, const NoteFiles& walked,
                                  base::Instant looked, std::vector<RenameRule> rules,
                                  std::vector<MovedNote> moved,
                                  const std::optional<std::filesystem::path>& leave_alone,
                                  NoteListCache& catalogue = note_catalogue());

// The hash a link name (lower-cased) is kept by.
uint32_t link_name_hash(std::string_view lowered);

// The names `text`'s links ask for, hashed and sorted, as a pass over `note` of `vault` learns
// them.
std::vector<NoteListCache::LinkName> note_link_names(const std::filesystem::path& vault,
                                                     const std::filesystem::path& note,
                                                     std::string_view text);

// What writing a plan did: `interrupted` only when the test seam stopped it the way a killed
// process would stop (fault_injection.h).
struct PlanWriteOutcome {
  LinkRewriteResult result;
  bool interrupted = false;
};

// Writes the plan's notes, many at a time: each note gets `before` and its new text in a
// temporary file beside it; one flush of the file system makes all of them durable (a disk
// round trip per note would bound the pass), then each is renamed over its note, its old file
// held open meanwhile (wait_for_old_texts_released), and the folders are flushed. A note that
// cannot be written is logged and left out of the result.
PlanWriteOutcome write_link_rewrite(LinkRewritePlan plan, const BeforeNoteRewrite& before);

// How many threads write_link_rewrite stages and renames the notes on: one per processor the
// process may use, at least two. Its flushes one file at a time, where a file system cannot be
// flushed whole, wait on the disk and take more.
size_t link_rewrite_writers();

// write_link_rewrite keeps the notes' old files open past their renames and closes them on a
// thread of its own once it has returned (where freed blocks are discarded at once, the close is
// what waits for the disk). Waits until every old file handed over so far is closed.
void wait_for_old_texts_released();

// How many of `wanted` old files a pass may hold open and still leave the rest of the process
// the descriptors it may need meanwhile (a few hundred under its limit).
size_t old_texts_to_hold(size_t wanted);

// plan_link_rewrite, then write_link_rewrite. Never fails.
LinkRewriteResult rewrite_links_in_vault(const std::filesystem::path& vault,
                                         std::vector<RenameRule> rules,
                                         const std::vector<MovedNote>& moved,
                                         const std::optional<std::filesystem::path>& leave_alone,
                                         const BeforeNoteRewrite& before = {});

}  // namespace orvelle::vault
