/*
 * Serves one page of a note listing or a literal search. Each call walks the folder afresh, sorts
 * the paths and digests them, then compares that digest with the snapshot the caller sent, if
 * there is one. The cursor is an index into the sorted paths, so it means the same note only while
 * the snapshot holds. Listing copies a slice of the paths, while searching opens the notes from
 * the cursor on until a limit stops it.
 */
#include "mcp/tools/note_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>

#include "base/hash.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "mcp/tools/frontmatter_analysis.h"
#include "mcp/tools/note_paths.h"
#include "mcp/tools/open_beneath.h"
#include "mcp/tools/tool_args.h"
#include "vault/ignored_names.h"
#include "vault/unicode_text.h"

namespace orvelle::mcp {

namespace {

Error fail(std::string_view text) {
  return make_error(std::string(text));
}

// Closing the stream also closes the descriptor that fdopendir took over.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The folder opened beneath the root without following links, so a folder swapped for a link
// after it was resolved is never read through.
DirHandle open_folder(int root_fd, const std::string& relative) {
  int fd = open_beneath(root_fd, relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // fdopendir owns the descriptor only when it succeeds; after a failure it must be closed here.
  if (dir == nullptr) ::close(fd);
  return DirHandle(dir);
}

enum class EntryKind { Folder, File, Other };

// Judged from the entry itself, never through a link.
EntryKind entry_kind(DIR* dir, const dirent& entry) {
  unsigned char type = entry.d_type;
  // Some file systems do not report a type in the directory entry, so the entry is then looked up
  // by name. If that lookup fails, for example because the entry has just gone, it counts as Other
  // and is skipped.
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return EntryKind::Other;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    return EntryKind::Other;
  }
  if (type == DT_DIR) return EntryKind::Folder;
  if (type == DT_REG) return EntryKind::File;
  return EntryKind::Other;
}

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string_view leading_chars(std::string_view text, size_t count) {
  // `pos` moves by whole code points, so the cut never falls inside a UTF-8 sequence. Shorter text
  // comes back whole.
  size_t pos = 0;
  while (pos < text.size() && count > 0) {
    vault::next_code_point(text, pos);
    --count;
  }
  return text.substr(0, pos);
}

// Returns the start of the first body line that holds the query, in its original case. A match
// further along than the snippet length is therefore not visible in it.
std::string snippet_of(std::string_view text, const std::string& lowered_query) {
  std::string_view body = split_frontmatter(text).body;
  size_t start = 0;
  // `start` may equal the size, for an empty body or after a final newline; that last empty line
  // finds no newline and ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (vault::to_unicode_lower(line).find(lowered_query) != std::string::npos) {
      return std::string(leading_chars(line, kSnippetChars));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Reached when the match lies only in the frontmatter or runs across a line break; the body's
  // beginning stands in.
  return std::string(leading_chars(body, kSnippetChars));
}

// Null tells the caller that no page is left: with 250 paths, 200 gives 200 and 300 gives null.
nlohmann::json cursor_value(size_t next, size_t length) {
  return next < length ? nlohmann::json(next) : nlohmann::json(nullptr);
}

Result<nlohmann::json> search_page(const records::Grant& grant, const nlohmann::json& args,
                                   const NoteListing& listing, const std::string& snapshot,
                                   size_t cursor, size_t limit) {
  std::optional<std::string> query = string_arg(args, "query");
  if (!query) return make_error(not_a_string("query"));
  const size_t chars = vault::code_point_count(*query);
  if (chars == 0 || chars > kMaxSearchQueryChars) return fail(kQueryLength);
  const std::string lowered_query = vault::to_unicode_lower(*query);

  nlohmann::json results = nlohmann::json::array();
  size_t position = cursor;
  size_t examined = 0;
  size_t bytes_read = 0;
  size_t skipped = 0;
  while (position < listing.paths.size() && results.size() < limit) {
    // Checked before each note, so the last one read may carry the total past the byte bound. A
    // page can thus be empty and still have more to follow: if the first 100 of 250 notes do not
    // match, `results` is empty and `nextCursor` is 100.
    if (examined >= kSearchNotesPerCall || bytes_read >= kSearchBytesPerCall) break;
    const std::string& path = listing.paths[position];
    Result<std::string> text = read_note_text(grant, path);
    if (!text.ok()) {
      // An unreadable note is counted and passed over, so it cannot stop the search at the same
      // cursor on each call.
      ++skipped;
    } else {
      bytes_read += text->size();
      if (vault::to_unicode_lower(*text).find(lowered_query) != std::string::npos) {
        results.push_back({
            {"path", path},
            {"revision", base::sha256_hex(*text)},
            {"snippet", snippet_of(*text, lowered_query)},
            {"title", analyze_frontmatter(*text, path).known.title},
        });
      }
    }
    ++examined;
    ++position;
  }
  return nlohmann::json{
      {"nextCursor", cursor_value(position, listing.paths.size())},
      {"results", std::move(results)},
      {"skipped", skipped},
      {"snapshot", snapshot},
      {"truncated", listing.truncated},
  };
}

}  // namespace

Result<NoteListing> walk_notes(const records::Grant& grant, std::string_view folder) {
  // Only checks the starting folder before anything is opened; the loop resolves it again like the
  // others.
  Result<std::filesystem::path> start = resolve_note_path(grant, folder, PathKind::Folder);
  if (!start.ok()) return start.take_error();
  // O_PATH gives a descriptor that serves just as the anchor for opening folders beneath it. With
  // O_DIRECTORY and O_NOFOLLOW, a root that is itself a link is refused.
  base::UniqueFd root(::open(grant.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(kFolderUnlisted);

  NoteListing listing;
  std::deque<std::pair<std::string, size_t>> queue;
  queue.emplace_back(std::string(folder), 0);
  size_t entries = 0;
  while (!queue.empty()) {
    // Moved into its own pair, so the names stay valid after the pop.
    auto [relative, depth] = std::move(queue.front());
    queue.pop_front();
    // Again for every folder: one replaced by a link after it was queued ends the call.
    Result<std::filesystem::path> resolved = resolve_note_path(grant, relative, PathKind::Folder);
    if (!resolved.ok()) return resolved.take_error();
    DirHandle dir = open_folder(root.get(), relative);
    // One folder that cannot be opened fails the whole call rather than leaving a silent gap in
    // the listing.
    if (!dir) return fail(kFolderUnlisted);
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Counted before any filter, so ignored names and other files use up the bound too. Entry
      // 10,000 is still handled and the next one stops the walk; clearing the queue ends the outer
      // loop, and the paths found so far are kept.
      if (++entries > kMaxWalkEntries) {
        listing.truncated = true;
        queue.clear();
        break;
      }
      if (!base::is_valid_utf8(name) || vault::is_ignored_name(name)) continue;
      const EntryKind kind = entry_kind(dir.get(), *entry);
      if (kind == EntryKind::Other) continue;
      std::string child = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      if (kind == EntryKind::Folder) {
        // The start has depth 0, so folders at depth 32 are still read and their notes listed, but
        // a folder inside them is dropped and marks the listing as truncated.
        if (depth < kMaxWalkDepth) {
          queue.emplace_back(std::move(child), depth + 1);
        } else {
          listing.truncated = true;
        }
      } else if (name.size() >= 3 && name.ends_with(".md")) {
        listing.paths.push_back(std::move(child));
      }
    }
  }
  // readdir promises no order; without sorting, the digest and the cursors could differ between
  // calls on an unchanged folder.
  std::sort(listing.paths.begin(), listing.paths.end());
  return listing;
}

std::string listing_snapshot(const std::vector<std::string>& paths) {
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) {
    // A file name cannot contain NUL, so different lists cannot join to the same bytes: "ab", "c"
    // and "a", "bc" stay distinct. Only names go in, so editing a note's content leaves the
    // snapshot as it was.
    if (i > 0) joined += '\0';
    joined += paths[i];
  }
  return base::sha256_hex(joined);
}

Result<nlohmann::json> list_or_search_notes(const records::Grant& grant, const nlohmann::json& args,
                                            bool search) {
  const std::string folder = string_arg(args, "folder").value_or("");
  Result<NoteListing> listing = walk_notes(grant, folder);
  if (!listing.ok()) return listing.take_error();
  const std::string snapshot = listing_snapshot(listing->paths);
  // Compared before the cursor is used, since an index into a changed listing could skip or repeat
  // notes. A call without a snapshot goes ahead unchecked.
  if (std::optional<std::string> expected = string_arg(args, "snapshot");
      expected && *expected != snapshot) {
    return fail(kListingChanged);
  }
  Result<uint64_t> cursor = integer_arg(args, "cursor", kMaxCursor, 0);
  if (!cursor.ok()) return cursor.take_error();
  Result<uint64_t> limit =
      integer_arg(args, "limit", search ? kMaxSearchLimit : kMaxListLimit, search ? 20 : 100);
  if (!limit.ok()) return limit.take_error();
  if (*limit == 0) return fail(kLimitNotPositive);
  const size_t from = static_cast<size_t>(*cursor);
  const size_t count = static_cast<size_t>(*limit);
  if (search) return search_page(grant, args, *listing, snapshot, from, count);

  const std::vector<std::string>& paths = listing->paths;
  nlohmann::json notes = nlohmann::json::array();
  // A cursor beyond the last path gives an empty page and a null `nextCursor`, not an error.
  for (size_t i = from; i < paths.size() && i < from + count; ++i) notes.push_back(paths[i]);
  return nlohmann::json{
      {"nextCursor", cursor_value(from + count, paths.size())},
      {"notes", std::move(notes)},
      {"skipped", 0},
      {"snapshot", snapshot},
      {"truncated", listing->truncated},
  };
}

}  // namespace orvelle::mcp
