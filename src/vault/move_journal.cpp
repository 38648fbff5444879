/*
 * Keeps an on-disk record of a running rename or move of a note or notebook, so that one cut short
 * by a crash can be completed or undone. The intent is written first, then the item moves, then
 * the planned link rewrites replace the first record, and the record is removed when the notes are
 * written. An exclusive flock on the record tells a live operation from a dead one, and recovery
 * starts only once it holds that lock. Recovery resumes a planned pass from fingerprints; without
 * a plan it first finds out where the item is. A separate sweep deletes left-over temporary files.
 */
#include "vault/move_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/ignored_names.h"
#include "vault/item_move.h"
#include "vault/link_paths.h"
#include "vault/note_rename.h"
#include "vault/note_rows.h"
#include "vault/notebook_move.h"
#include "vault/paths.h"
#include "vault/quick_access.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;
using records::OrderedJson;

constexpr std::string_view kLogTarget = "app_lib::vault::operations";
constexpr int kJournalVersion = 1;
// The random part of every temporary name of ours (base::atomic_write and its siblings).
constexpr size_t kTemporarySuffixLength = 6;
// The kinds of temporary file a killed process can leave: saves, versions, attachments, file
// copies and writes, settings exports, and this journal's own.
constexpr std::string_view kTemporaryKinds[] = {"save",  "history", "asset",  "copy",
                                                "write", "export",  "journal"};
// Parked items share the ".orvelle-" start with the temporaries but hold user data. "rename" is
// therefore absent from kTemporaryKinds, which keeps the sweep from deleting them.
constexpr std::string_view kParkedPrefix = ".orvelle-rename-";

std::shared_ptr<spdlog::logger> log() {
  return base::logger(kLogTarget);
}

fs::path journal_file(const fs::path& vault) {
  return hidden_folder(vault) / std::string(kMoveJournalName);
}

// Texts must survive being read back, so only a fingerprint of a whole note is kept.
std::string fingerprint(std::string_view text) {
  // 32 hexadecimal digits are 128 bits of the digest, enough to tell whether a note still holds a
  // known text.
  return base::sha256_hex(text).substr(0, 32);
}

std::string_view kind_name(MoveKind kind) {
  switch (kind) {
    case MoveKind::RenameNote:
      return "rename_note";
    case MoveKind::MoveNote:
      return "move_note";
    case MoveKind::MoveNotebook:
      return "move_notebook";
  }
  return "move_note";
}

// Searches through kind_name, so the two directions cannot disagree about a spelling. A new kind
// must be added to this list as well as to the switch, or its records are refused as unreadable.
std::optional<MoveKind> kind_from(std::string_view name) {
  for (MoveKind kind : {MoveKind::RenameNote, MoveKind::MoveNote, MoveKind::MoveNotebook}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// Drops a trailing separator so that both spellings of the vault give the same base: "/a/vault/"
// has no file name after its last slash and becomes "/a/vault". The root folder has no file name
// either but is kept as it is.
fs::path vault_base(const fs::path& vault) {
  fs::path base = vault.lexically_normal();
  if (!base.has_filename() && base.has_parent_path() && base != base.root_path()) {
    base = base.parent_path();
  }
  return base;
}

// Paths are kept relative to the vault when they lie in it, so a vault reached under another
// spelling (or moved while the application was closed) still finds its notes; bytes that are
// not UTF-8 are kept as hexadecimal.
OrderedJson path_json(const fs::path& vault, const fs::path& path) {
  fs::path relative = path.lexically_normal().lexically_relative(vault_base(vault));
  // The first component is compared whole. For the vault "/a/vault", "/a/vault/x/n.md" gives
  // "x/n.md" and is inside, while "/b/n.md" gives "../../b/n.md" and is stored in its original
  // form. A folder called "..x" still counts as inside.
  const bool inside = !relative.empty() && *relative.begin() != "..";
  const std::string text = inside ? relative.native() : path.native();
  if (base::is_valid_utf8(text)) return text;
  OrderedJson out = OrderedJson::object();
  out["hex"] = base::hex_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return out;
}

// Reverses path_json: a plain string or an object with "hex", where a relative result is joined to
// the vault as it is reached now. Any other shape yields nothing, which makes parse_record refuse
// the whole record.
std::optional<fs::path> path_from(const fs::path& vault, const nlohmann::json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.contains("hex") && value["hex"].is_string()) {
    const std::string hex = value["hex"].get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < hex.size(); i += 2) {
      unsigned byte = 0;
      // Two digits make one byte, high half first: "c3" gives 12, then 12 * 16 + 3 = 195.
      // Uppercase digits are refused.
      for (char c : {hex[i], hex[i + 1]}) {
        byte <<= 4;
        if (c >= '0' && c <= '9') {
          byte |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
          byte |= static_cast<unsigned>(c - 'a' + 10);
        } else {
          return std::nullopt;
        }
      }
      text.push_back(static_cast<char>(byte));
    }
  } else {
    return std::nullopt;
  }
  // An empty text joined to the vault would name the vault itself, so it is refused.
  if (text.empty()) return std::nullopt;
  fs::path path(text);
  return path.is_absolute() ? path : vault / path;
}

// One write may take fewer bytes than asked, so the view shrinks by what was accepted until
// nothing is left. A call interrupted by a signal wrote nothing and is repeated with the same
// bytes.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A rename or unlink changes the folder, not the file, so the folder needs its own fsync for the
// change to outlast a power loss. This is best effort: a failure is not reported.
void flush_folder(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// The record's text; nothing when a text in it is no UTF-8 (it cannot be, but the writer would
// throw rather than say so).
std::optional<std::string> record_text(const OrderedJson& record) {
  try {
    return records::dump_compact(record);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Replaces the journal with `bytes` through a temporary file that is locked before it gets the
// journal's name, so the record is never visible unlocked while its operation runs. Answers the
// open, locked descriptor.
Result<std::unique_ptr<base::UniqueFd>> write_locked(const fs::path& file, std::string_view bytes) {
  const fs::path folder = file.parent_path();
  fs::path temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The name follows the "journal" kind and suffix length that is_our_temporary checks, so a
    // crash before the rename leaves a file the sweep can recognise.
    temporary = folder / (".orvelle-journal-" + base::random_alphanumeric(kTemporarySuffixLength));
    // O_EXCL refuses a name that exists already, and only that case is tried again, with a new
    // random suffix. Any other error ends the loop with errno intact for the message below.
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw >= 0 || errno != EEXIST) break;
  }
  if (raw < 0) return make_error(base::system_error_text(errno));
  auto fd = std::make_unique<base::UniqueFd>(raw);
  // The error number is passed by value, so the unlink in here cannot overwrite the one being
  // reported.
  auto fail = [&](int err) -> Error {
    ::unlink(temporary.c_str());
    return Error{base::system_error_text(err)};
  };
  // flock belongs to the open file and not to its name, so the lock taken here stays in force
  // through the rename.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return fail(errno);
  if (Status written = write_all(fd->get(), bytes); !written.ok()) {
    ::unlink(temporary.c_str());
    return written.take_error();
  }
  // The bytes must be on disk before the name points at them; otherwise a power loss could leave
  // the journal's name on an empty or partial record.
  if (::fsync(fd->get()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(errno);
  flush_folder(folder);
  return fd;
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// present. An entry that cannot be examined counts as absent.
bool exists_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Device and inode stay the same when an item is renamed within one file system, which lets
// recovery recognise it under another name.
std::optional<std::pair<uint64_t, uint64_t>> identity_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(st.st_dev),
                                       static_cast<uint64_t>(st.st_ino)};
}

// Where the moved item is now.
enum class Place { Old, New, Nowhere };

// Compares names byte for byte. In a folder that ignores letter case, lstat finds "Note.md" under
// "note.md" too, so only the listing shows which spelling is in place.
bool listed_in_folder(const fs::path& path) {
  auto entries = list_directory(path.parent_path());
  if (!entries.ok()) return false;
  const std::string name = path.filename().native();
  for (const DirEntry& entry : *entries) {
    if (entry.name == name) return true;
  }
  return false;
}

// A case-only move parks the item under ".orvelle-rename-<uuid>" between its two steps; a
// crash there leaves it parked. It is found again by its device and inode.
std::optional<fs::path> parked_item(const fs::path& old_path,
                                    const std::optional<std::pair<uint64_t, uint64_t>>& identity) {
  // Without this check a candidate that vanished during the scan would have no identity either,
  // and two missing identities compare equal.
  if (!identity) return std::nullopt;
  auto entries = list_directory(old_path.parent_path());
  if (!entries.ok()) return std::nullopt;
  for (const DirEntry& entry : *entries) {
    if (entry.name.rfind(kParkedPrefix, 0) != 0) continue;
    const fs::path candidate = old_path.parent_path() / entry.name;
    if (identity_of(candidate) == identity) return candidate;
  }
  return std::nullopt;
}

// Decides from the disk alone whether the move took place. It can also change the disk: an item
// found parked is carried on to its new name and then reported as New.
Place locate(const fs::path& old_path, const fs::path& new_path,
             const std::optional<std::pair<uint64_t, uint64_t>>& identity) {
  const bool at_new = exists_entry(new_path);
  // A rename may change the title and leave the path alone. With no move to detect, an existing
  // item counts as moved, so that the remaining steps run.
  if (old_path == new_path) return at_new ? Place::New : Place::Nowhere;
  const bool at_old = exists_entry(old_path);
  if (at_old && at_new) {
    // The same entry under two letter cases, or two entries: the name in the folder decides.
    if (identity_of(old_path) == identity_of(new_path)) {
      return listed_in_folder(new_path) ? Place::New : Place::Old;
    }
    // Two separate entries exist. If the new one has the recorded identity, the item did move and
    // something else has taken the old name since; otherwise the entry at the new path is a
    // stranger. With no recorded identity the answer is Old.
    return identity_of(new_path) == identity ? Place::New : Place::Old;
  }
  if (at_new) return Place::New;
  if (at_old) return Place::Old;
  if (std::optional<fs::path> parked = parked_item(old_path, identity)) {
    // The second step of the case-only move is done here. If it fails, the item stays parked under
    // its temporary name and the caller sees Nowhere.
    Status placed = base::rename_no_replace(*parked, new_path);
    if (placed.ok()) return Place::New;
    log()->error("Could not move {} to {}: {}", path_text(*parked), path_text(new_path),
                 placed.error());
  }
  return Place::Nowhere;
}

// Serves both directions: completing a move passes old and new, undoing one passes them swapped.
// An empty plan means there is nothing to save. Failures are logged and recovery goes on, since
// the links still need repair.
void apply_quick_access(const fs::path& vault, const fs::path& from, const fs::path& to,
                        QuickAccessMatch match) {
  Result<std::optional<QuickAccessPlan>> plan = plan_quick_access_move(vault, from, to, match);
  if (!plan.ok()) {
    log()->error("Could not repair Quick Access after an interrupted move: {}", plan.error());
    return;
  }
  if (!*plan) return;
  if (Status saved = reorder_quick_access(vault, (*plan)->after); !saved.ok()) {
    log()->error("Could not repair Quick Access after an interrupted move: {}", saved.error());
  }
}

void apply_icons(const fs::path& vault, const fs::path& from, const fs::path& to) {
  Result<NotebookIconMap> icons = get_notebook_icons(vault);
  std::optional<std::string> from_ref = vault_relative_reference(vault, from);
  std::optional<std::string> to_ref = vault_relative_reference(vault, to);
  // Unreadable icons, or a path with no reference relative to the vault, end the step without
  // touching the stored icons.
  if (!icons.ok() || !from_ref || !to_ref) return;
  std::optional<NotebookIconMap> moved = plan_notebook_icon_move(*icons, *from_ref, *to_ref);
  if (!moved) return;
  if (Status written = write_notebook_icons(vault, *moved); !written.ok()) {
    log()->error("Could not repair notebook icons after an interrupted move: {}", written.error());
  }
}

OrderedJson rule_json(const RenameRule& rule) {
  return to_json(rule);
}

// A missing key becomes an empty text or false, while a key of the wrong type throws and is caught
// in parse_record.
std::optional<RenameRule> rule_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  RenameRule rule;
  rule.old_ref = value.value("old_ref", std::string());
  rule.new_ref = value.value("new_ref", std::string());
  rule.old_title = value.value("old_title", std::string());
  rule.new_title = value.value("new_title", std::string());
  rule.title_rules = value.value("title_rules", false);
  rule.file_rules = value.value("file_rules", false);
  return rule;
}

// The recorded intent, read back.
struct Recorded {
  MoveKind kind = MoveKind::MoveNote;
  fs::path old_path;
  fs::path new_path;
  // Empty when the item could not be examined as the operation began; parked items cannot be found
  // then.
  std::optional<std::pair<uint64_t, uint64_t>> identity;
  std::string old_link_title;
  std::string new_title;
  // This and the titles and new text around it are recorded for a note rename only, and stay empty
  // for the other kinds.
  std::string old_raw_fingerprint;
  // Kept whole, unlike the old text, because recovery may have to write it into the note.
  std::string new_raw;
  // Present once the pass was planned.
  bool planned = false;
  std::vector<RenameRule> rules;
  std::vector<MovedNote> moved;
  struct Note {
    fs::path path;
    std::string old_fingerprint;
    std::string new_fingerprint;
  };
  std::vector<Note> notes;
};

// Turns the text into a Recorded or fails as a whole: one bad path or rule refuses everything, so
// recovery does not act on half a record. Wrong types inside throw and end in the same error.
Result<Recorded> parse_record(const fs::path& vault, std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  auto bad = [] { return make_error("The move journal cannot be read"); };
  if (json.is_discarded() || !json.is_object()) return bad();
  try {
    Recorded out;
    std::optional<MoveKind> kind = kind_from(json.value("kind", std::string()));
    std::optional<fs::path> old_path = path_from(vault, json.value("old_path", nlohmann::json()));
    std::optional<fs::path> new_path = path_from(vault, json.value("new_path", nlohmann::json()));
    if (!kind || !old_path || !new_path) return bad();
    out.kind = *kind;
    out.old_path = *old_path;
    out.new_path = *new_path;
    if (json.contains("device") && json.contains("inode")) {
      out.identity = std::pair<uint64_t, uint64_t>{json["device"].get<uint64_t>(),
                                                   json["inode"].get<uint64_t>()};
    }
    out.old_link_title = json.value("old_link_title", std::string());
    out.new_title = json.value("new_title", std::string());
    out.old_raw_fingerprint = json.value("old_raw", std::string());
    out.new_raw = json.value("new_raw", std::string());
    if (json.contains("notes")) {
      // The presence of "notes" marks the second stage, not its length. An empty list means that
      // the pass was planned and had no note to change.
      out.planned = true;
      for (const auto& rule : json.value("rules", nlohmann::json::array())) {
        std::optional<RenameRule> parsed = rule_from(rule);
        if (!parsed) return bad();
        out.rules.push_back(std::move(*parsed));
      }
      for (const auto& moved : json.value("moved", nlohmann::json::array())) {
        std::optional<fs::path> path = path_from(vault, moved.value("path", nlohmann::json()));
        if (!path) return bad();
        out.moved.push_back(MovedNote{*path, moved.value("old_folder", std::string())});
      }
      for (const auto& note : json["notes"]) {
        std::optional<fs::path> path = path_from(vault, note.value("path", nlohmann::json()));
        if (!path) return bad();
        out.notes.push_back(Recorded::Note{*path, note.value("old", std::string()),
                                           note.value("new", std::string())});
      }
    }
    return out;
  } catch (const nlohmann::json::exception&) {
    return bad();
  }
}

// The notes a recorded pass still has to write. A note that already holds its new text is
// done; one that still holds its old text is rewritten again from it. One that holds neither
// was changed since: the rules are idempotent for a note that did not move itself, so those are
// rewritten; a moved note's re-based links are not, and it is left as it is.
LinkRewritePlan remaining_plan(const fs::path& vault, const Recorded& record) {
  // Built from the recorded rules and not from a new look at the vault, where some notes may
  // already hold their new links.
  const LinkRewriter rewriter(vault, record.rules, record.moved);
  // One slot for each note lets the parallel loop write without a lock and keeps the recorded
  // order. A slot stays empty when the note is unreadable, finished, left alone or unchanged by
  // the rules.
  std::vector<std::optional<PlannedRewrite>> slots(record.notes.size());
  tbb::parallel_for(size_t{0}, record.notes.size(), [&](size_t i) {
    const Recorded::Note& note = record.notes[i];
    Result<std::string> text = read_utf8_file(note.path);
    if (!text.ok()) return;
    const std::string now = fingerprint(*text);
    if (now == note.new_fingerprint) return;
    // Say the record holds old A and new B. A note at B was skipped above, one at A is rewritten,
    // and one at C is rewritten only if it did not move itself.
    if (now != note.old_fingerprint && rewriter.is_moved(note.path)) {
      log()->warn("Left the links of {} alone: it changed after an interrupted move",
                  path_text(note.path));
      return;
    }
    std::string updated = rewriter.rewrite(note.path, *text);
    if (updated == *text) return;
    slots[i] = PlannedRewrite{note.path, std::move(text).value(), std::move(updated)};
  });
  LinkRewritePlan plan;
  plan.rules = rewriter.rules();
  plan.moved = rewriter.moved();
  for (auto& slot : slots) {
    if (slot) plan.notes.push_back(std::move(*slot));
  }
  return plan;
}

// Completes what the operation does between its move and its link pass, each step only when
// it is still missing, and plans the pass.
LinkRewritePlan complete_and_plan(const fs::path& vault, const Recorded& record) {
  switch (record.kind) {
    case MoveKind::RenameNote: {
      apply_quick_access(vault, record.old_path, record.new_path, QuickAccessMatch::Exact);
      Result<std::string> text = read_utf8_file(record.new_path);
      // The retitled text replaces the note only while it still has the exact text from before the
      // rename. A note edited since then keeps its edits, and one already retitled no longer
      // matches the old fingerprint.
      if (text.ok() && fingerprint(*text) == record.old_raw_fingerprint &&
          *text != record.new_raw) {
        if (Status written = write_atomic(record.new_path, record.new_raw); !written.ok()) {
          log()->error("Could not retitle {} after an interrupted rename: {}",
                       path_text(record.new_path), written.error());
        }
      }
      return plan_note_rename_links(vault, record.old_path, record.new_path, record.old_link_title,
                                    record.new_title);
    }
    case MoveKind::MoveNote:
      apply_quick_access(vault, record.old_path, record.new_path, QuickAccessMatch::Exact);
      return plan_links_after_moves(vault, {MovedPath{record.old_path, record.new_path}});
    case MoveKind::MoveNotebook:
      apply_icons(vault, record.old_path, record.new_path);
      apply_quick_access(vault, record.old_path, record.new_path, QuickAccessMatch::Prefix);
      // The notebook already lies at its new path, so its notes are gathered from there, with the
      // old path given to say where they came from.
      return plan_links_after_moves(vault, collect_moved_notes(record.new_path, record.old_path));
  }
  return {};
}

// The item never moved: only quick access and notebook icons can have changed (a rollback
// that was cut short); they go back.
void undo(const fs::path& vault, const Recorded& record) {
  if (record.kind == MoveKind::MoveNotebook) {
    apply_icons(vault, record.new_path, record.old_path);
    apply_quick_access(vault, record.new_path, record.old_path, QuickAccessMatch::Prefix);
  } else {
    apply_quick_access(vault, record.new_path, record.old_path, QuickAccessMatch::Exact);
  }
}

// Opens and locks a left-over record; nothing while a live operation holds it or none is there.
std::optional<std::unique_ptr<base::UniqueFd>> lock_record(const fs::path& file, bool& busy) {
  busy = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto fd = std::make_unique<base::UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd->get() < 0) return std::nullopt;
    // flock also conflicts between two separate opens in one process, so an operation running in
    // this same process is seen as busy too.
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      busy = true;
      return std::nullopt;
    }
    // The holder may have replaced the record just before it let go: lock the current one.
    struct stat held {
    }, current{};
    // Suppose inode 10 was opened and the holder then renamed inode 11 over the name: the lock on
    // 10 guards a file nobody will find. The loop opens the name again until both agree. If the
    // record was removed instead, the next open fails and the answer is nothing, with busy false.
    if (::fstat(fd->get(), &held) == 0 && ::stat(file.c_str(), &current) == 0 &&
        held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
      return fd;
    }
  }
  return std::nullopt;
}

bool is_our_temporary(std::string_view name) {
  constexpr std::string_view prefix = ".orvelle-";
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  for (std::string_view kind : kTemporaryKinds) {
    // The length must fit exactly. ".orvelle-save-a1B2c3" leaves "save-a1B2c3", which is 4 + 1 + 6
    // = 11 characters, and matches. ".orvelle-save-notes" leaves 10 and is kept.
    if (name.size() != kind.size() + 1 + kTemporarySuffixLength) continue;
    if (name.substr(0, kind.size()) != kind || name[kind.size()] != '-') continue;
    std::string_view suffix = name.substr(kind.size() + 1);
    bool alphanumeric = true;
    for (char c : suffix) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
        alphanumeric = false;
      }
    }
    if (alphanumeric) return true;
  }
  return false;
}

// `all_folders`: inside the hidden folder every folder is ours and is entered.
void sweep(const fs::path& folder, bool all_folders, const fs::path& hidden, size_t& removed) {
  auto entries = list_directory(folder);
  if (!entries.ok()) return;
  for (const DirEntry& entry : *entries) {
    const fs::path path = folder / entry.name;
    if (entry.kind == EntryKind::File && is_our_temporary(entry.name)) {
      if (::unlink(path.c_str()) == 0) {
        ++removed;
      } else {
        log()->warn("Could not remove the left-over temporary file {}: {}", path_text(path),
                    base::system_error_text(errno));
      }
    } else if (entry.kind == EntryKind::Directory) {
      // Tested before the ignored names, so the hidden folder is entered even if its name is among
      // them. From there on `all_folders` is true for everything below.
      if (path == hidden) {
        sweep(path, true, hidden, removed);
      } else if (all_folders || !is_ignored_name(entry.name)) {
        sweep(path, all_folders, hidden, removed);
      }
    }
  }
}

}  // namespace

// Takes over the locked descriptor. While lock_ is set the journal is active; once it is empty,
// record_plan and done do nothing.
MoveJournal::MoveJournal(fs::path vault, OrderedJson intent, std::unique_ptr<base::UniqueFd> lock)
    : vault_(std::move(vault)), intent_(std::move(intent)), lock_(std::move(lock)) {}

// Must run before the item is moved, because the identity is read from the old path. On success
// the intent is on disk and locked, and the returned journal holds that lock.
Result<MoveJournal> MoveJournal::begin(const fs::path& vault, const MoveIntent& intent,
                                       const BeforeNoteRewrite& before) {
  const fs::path file = journal_file(vault);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return make_error(ec.message());
  if (exists_entry(file)) {
    (void)recover_interrupted_move(vault, before);
    // Recovery removes a record it has dealt with. One that is still there belongs to a live
    // operation or to a recovery that was itself interrupted, and writing over it would lose that
    // intent.
    if (exists_entry(file)) return make_error(std::string(kMoveStillRunning));
  }

  OrderedJson record = OrderedJson::object();
  record["version"] = kJournalVersion;
  record["kind"] = std::string(kind_name(intent.kind));
  record["old_path"] = path_json(vault, intent.old_path);
  record["new_path"] = path_json(vault, intent.new_path);
  if (auto identity = identity_of(intent.old_path)) {
    record["device"] = identity->first;
    record["inode"] = identity->second;
  }
  if (intent.kind == MoveKind::RenameNote) {
    record["old_link_title"] = intent.old_link_title;
    record["new_title"] = intent.new_title;
    record["old_raw"] = fingerprint(intent.old_raw);
    record["new_raw"] = intent.new_raw;
  }
  std::optional<std::string> bytes = record_text(record);
  if (!bytes) return make_error("The move journal cannot be written");
  ORV_ASSIGN(std::unique_ptr<base::UniqueFd> lock, write_locked(file, *bytes));
  return MoveJournal(vault, std::move(record), std::move(lock));
}

// Call it after planning and before the first note is written: from then on recovery relies on
// these fingerprints to tell finished notes from unfinished ones.
void MoveJournal::record_plan(const LinkRewritePlan& plan) {
  if (!lock_) return;
  OrderedJson record = intent_;
  OrderedJson rules = OrderedJson::array();
  for (const RenameRule& rule : plan.rules) rules.push_back(rule_json(rule));
  OrderedJson moved = OrderedJson::array();
  for (const MovedNote& note : plan.moved) {
    OrderedJson entry = OrderedJson::object();
    entry["path"] = path_json(vault_, note.path);
    entry["old_folder"] = note.old_folder;
    moved.push_back(std::move(entry));
  }
  // Hashing runs in parallel, and a JSON array cannot be appended to from several threads, so each
  // task fills its own element and the array is built afterwards in plan order.
  std::vector<OrderedJson> entries(plan.notes.size());
  tbb::parallel_for(size_t{0}, plan.notes.size(), [&](size_t i) {
    const PlannedRewrite& note = plan.notes[i];
    OrderedJson entry = OrderedJson::object();
    entry["path"] = path_json(vault_, note.path);
    entry["old"] = fingerprint(note.old_raw);
    entry["new"] = fingerprint(note.new_raw);
    entries[i] = std::move(entry);
  });
  OrderedJson notes = OrderedJson::array();
  for (OrderedJson& entry : entries) notes.push_back(std::move(entry));
  record["rules"] = std::move(rules);
  record["moved"] = std::move(moved);
  record["notes"] = std::move(notes);
  std::optional<std::string> bytes = record_text(record);
  Result<std::unique_ptr<base::UniqueFd>> written =
      bytes ? write_locked(journal_file(vault_), *bytes)
            : Result<std::unique_ptr<base::UniqueFd>>(make_error("a text is not UTF-8"));
  if (!written.ok()) {
    log()->error("Could not record the notes of a rename or move: {}", written.error());
    // The first record would send recovery back to plan from the start, so it is withdrawn when
    // the fuller one cannot be written. lock_ is empty afterwards, and a later done() does
    // nothing.
    done();
    return;
  }
  // The new record was locked before it took the journal's name, and the old descriptor is let go
  // only here, so no moment passes with an unlocked record in place.
  lock_ = std::move(written).value();
}

void MoveJournal::done() {
  if (!lock_) return;
  const fs::path file = journal_file(vault_);
  // A record that is already gone is the wanted result, so ENOENT is not logged.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    log()->error("Could not remove the move journal {}: {}", path_text(file),
                 base::system_error_text(errno));
  }
  flush_folder(file.parent_path());
  // The lock is released last, after the name is gone, so another process does not take this
  // record for an abandoned one.
  lock_.reset();
}

// Tells only that a record exists; it may belong to an operation that is still running.
bool has_move_journal(const fs::path& vault) {
  return exists_entry(journal_file(vault));
}

// Returns with `found` false when there is no record or a live operation holds it. Otherwise
// `undone` means the item had not moved and `finished` means the link pass was completed. Neither
// is set for an unreadable record, a missing item or an interrupted pass.
MoveRecovery recover_interrupted_move(const fs::path& vault, const BeforeNoteRewrite& before) {
  MoveRecovery outcome;
  const fs::path file = journal_file(vault);
  bool busy = false;
  std::optional<std::unique_ptr<base::UniqueFd>> lock = lock_record(file, busy);
  if (!lock) {
    if (busy) log()->info("A rename or move of {} is still running", path_text(vault));
    return outcome;
  }
  outcome.found = true;
  Result<std::string> text = base::read_file(file);
  Result<Recorded> record =
      text.ok() ? parse_record(vault, *text) : Result<Recorded>(text.take_error());
  if (!record.ok()) {
    // Nothing in it can guide a repair; keeping it would only block the next rename.
    log()->error("Removed an unreadable move journal in {}: {}", path_text(vault), record.error());
    MoveJournal(vault, OrderedJson::object(), std::move(*lock)).done();
    return outcome;
  }
  OrderedJson intent = OrderedJson::parse(*text, nullptr, false);
  // record_plan adds these three to the intent, so they are taken out to leave the same bare
  // intent that begin() would have kept.
  for (const char* key : {"rules", "moved", "notes"}) intent.erase(key);
  MoveJournal journal(vault, std::move(intent), std::move(*lock));

  LinkRewritePlan plan;
  if (record->planned) {
    plan = remaining_plan(vault, *record);
  } else {
    const Place place = locate(record->old_path, record->new_path, record->identity);
    if (place == Place::Old) {
      undo(vault, *record);
      log()->warn("Undid an interrupted move of {}: it had not moved", path_text(record->old_path));
      outcome.undone = true;
      journal.done();
      return outcome;
    }
    if (place == Place::Nowhere) {
      log()->error("An interrupted move of {} to {} left neither in place",
                   path_text(record->old_path), path_text(record->new_path));
      journal.done();
      return outcome;
    }
    plan = complete_and_plan(vault, *record);
    // Recorded before any note is written, so a crash during this recovery is resumed by
    // remaining_plan next time.
    journal.record_plan(plan);
  }
  PlanWriteOutcome written = write_link_rewrite(std::move(plan), before);
  outcome.rewritten = written.result.rewritten.size();
  // The pass stopped early, so done() is not called: the record is still needed to finish the
  // remaining notes.
  if (written.interrupted) return outcome;
  log()->warn("Finished an interrupted move of {} to {}: {} note(s) rewritten",
              path_text(record->old_path), path_text(record->new_path), outcome.rewritten);
  outcome.finished = true;
  journal.done();
  return outcome;
}

size_t remove_leftover_temporaries(const fs::path& vault) {
  size_t removed = 0;
  // Starts with `all_folders` false, so ignored folders outside the hidden one are not entered.
  sweep(vault, false, hidden_folder(vault), removed);
  if (removed > 0) {
    log()->warn("Removed {} left-over temporary file(s) in {}", removed, path_text(vault));
  }
  return removed;
}

}  // namespace orvelle::vault
