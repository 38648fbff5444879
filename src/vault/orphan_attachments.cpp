/*
 * Finds files in the attachments folder that no text in the vault names, and moves chosen ones to
 * the trash. A scan lists the folder, builds one matcher over the file names, then runs it over
 * the Markdown files and two icon files. The results gather in one flag vector indexed like the
 * list, and entries whose flag is still false are the orphans. A text that cannot be read or
 * parsed ends the scan with an error, because its references would be unknown. Trashing repeats
 * the whole scan before it moves a file.
 */
#include "vault/orphan_attachments.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "base/fs.h"
#include "base/hex.h"
#include "base/percent.h"
#include "base/time.h"
#include "base/utf8.h"
#include "vault/notebook_icons.h"

namespace orvelle::vault {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(base::system_error_text(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return make_error(base::system_error_text(errno));
  std::string text = std::move(buffer).str();
  if (!base::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

struct Entry {
  std::string name;
  uint64_t size = 0;
};

// A missing folder is an ordinary state and gives an empty list; other failures are returned.
// `stat` follows links, so a link to a regular file is listed with its target's size, while
// subfolders are skipped.
Result<std::vector<Entry>> list_attachments(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return entries;
    return make_error(base::system_error_text(ec.value()));
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return make_error(base::system_error_text(ec.value()));
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) return make_error(base::system_error_text(errno));
    if (!S_ISREG(st.st_mode)) continue;
    entries.push_back(Entry{base::to_valid_utf8_lossy(it->path().filename().string()),
                            static_cast<uint64_t>(st.st_size)});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check runs and the error is seen here.
  if (ec) return make_error(base::system_error_text(ec.value()));
  return entries;
}

}  // namespace

// Builds the automaton in three steps whose order matters: the trie of names, the tables copied
// from its finished edges, then the fail links, which read both through `child`. With the names
// "ab.png" and "b.png", the node for "ab" fails to the node for "b", and the last node of "ab.png"
// inherits the output of "b.png", so one arrival reports both.
NameMatcher::NameMatcher(const std::vector<std::string>& names) {
  nodes_.emplace_back();
  for (size_t i = 0; i < names.size(); ++i) {
    int node = 0;
    for (unsigned char byte : names[i]) {
      int next = -1;
      for (const auto& [b, c] : nodes_[node].edges) {
        if (b == byte) next = c;
      }
      if (next < 0) {
        next = static_cast<int>(nodes_.size());
        nodes_[node].edges.emplace_back(byte, next);
        nodes_.emplace_back();
      }
      node = next;
    }
    nodes_[node].outputs.push_back(static_cast<int>(i));
  }
  for (Node& node : nodes_) {
    // The root gets a table whatever its size; another node needs at least five edges. Entries
    // start at -1, the same "no edge" answer that the list search in `child` gives.
    if (&node != &nodes_[0] && node.edges.size() <= 4) continue;
    node.dense = static_cast<int>(dense_.size());
    dense_.emplace_back();
    dense_.back().fill(-1);
    for (const auto& [b, c] : node.edges) dense_.back()[b] = c;
  }
  // Breadth first, so every fail link points at a node already finished.
  std::deque<int> queue;
  for (const auto& [b, c] : nodes_[0].edges) queue.push_back(c);
  while (!queue.empty()) {
    int node = queue.front();
    queue.pop_front();
    for (const auto& [byte, c] : nodes_[node].edges) {
      int f = nodes_[node].fail;
      while (f != 0 && child(f, byte) < 0) f = nodes_[f].fail;
      int target = child(f, byte);
      nodes_[c].fail = (target >= 0 && target != c) ? target : 0;
      // The fail target is shallower than `c`, so its outputs already include those of its own
      // fail chain and one copy is enough.
      const std::vector<int>& inherited = nodes_[nodes_[c].fail].outputs;
      nodes_[c].outputs.insert(nodes_[c].outputs.end(), inherited.begin(), inherited.end());
      queue.push_back(c);
    }
  }
}

int NameMatcher::child(int node, unsigned char byte) const {
  const Node& n = nodes_[static_cast<size_t>(node)];
  if (n.dense >= 0) return dense_[static_cast<size_t>(n.dense)][byte];
  for (const auto& [b, c] : n.edges) {
    if (b == byte) return c;
  }
  return -1;
}

// Flags are set and never cleared, so calls for several texts add up in one `found`, which must
// hold an entry for each name. Each call starts at the root, so no match spans two texts.
void NameMatcher::mark(std::string_view text, std::vector<bool>& found) const {
  int node = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    int next = child(node, byte);
    while (next < 0 && node != 0) {
      node = nodes_[node].fail;
      next = child(node, byte);
    }
    node = next < 0 ? 0 : next;
    for (int out : nodes_[node].outputs) found[static_cast<size_t>(out)] = true;
  }
}

std::string decode_html_references(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    size_t semi = text.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back('&');
      continue;
    }
    std::string_view body = text.substr(i + 1, semi - i - 1);
    bool done = false;
    if (body.size() > 1 && body[0] == '#') {
      const bool hex = body[1] == 'x' || body[1] == 'X';
      std::string_view digits = body.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = hex ? base::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        // The bound is tested before each multiplication, so `cp` is at most 0x10FFFF when
        // multiplied and cannot overflow 32 bits. For "#x26" the digits give 2, then 2 * 16 + 6 =
        // 38, the code of "&".
        if (d < 0 || cp > 0x10FFFF) ok = false;
        if (!ok) break;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        base::append_utf8(out, static_cast<char32_t>(cp));
        done = true;
      }
    } else {
      for (const auto& [name, value] : kNamed) {
        if (body == name) {
          out += value;
          done = true;
          break;
        }
      }
    }
    // Decoded output is not scanned again, so "&amp;lt;" yields "&lt;". Without a match just the
    // ampersand is copied and scanning goes on behind it, which lets "&a&lt;" become "&a<".
    if (done) {
      i = semi;
    } else {
      out.push_back('&');
    }
  }
  return out;
}

// A link to "R&D 1.png" may be written "R&amp;D%201.png", which matches only after both decodings.
// The searches for "%" and "&" spare a plain text the extra passes.
void mark_referenced_names(const NameMatcher& matcher, std::string_view text,
                           std::vector<bool>& found) {
  matcher.mark(text, found);
  const bool percent = text.find('%') != std::string_view::npos;
  if (percent) matcher.mark(base::percent_decode(text), found);
  if (text.find('&') != std::string_view::npos) {
    std::string decoded = decode_html_references(text);
    matcher.mark(decoded, found);
    if (percent) matcher.mark(base::percent_decode(decoded), found);
  }
}

Result<std::vector<OrphanAttachment>> scan_orphaned_attachments(const fs::path& vault) {
  ORV_ASSIGN(std::vector<Entry> entries, list_attachments(attachments_folder(vault)));
  std::vector<OrphanAttachment> orphans;
  if (entries.empty()) return orphans;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& e : entries) names.push_back(e.name);
  const NameMatcher matcher(names);
  std::vector<bool> found(entries.size(), false);

  std::error_code ec;
  fs::recursive_directory_iterator it(vault, fs::directory_options::none, ec);
  if (ec) return make_error(base::system_error_text(ec.value()));
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return make_error(base::system_error_text(ec.value()));
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
    if (!S_ISREG(st.st_mode)) continue;
    ORV_ASSIGN(std::string text, read_text(path));
    mark_referenced_names(matcher, text, found);
  }
  if (ec) return make_error(base::system_error_text(ec.value()));

  for (std::string_view file : {"notebook_icons.json", "tag_styles.json"}) {
    const fs::path path = vault / ".orvelle" / std::string(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) continue;
    ORV_ASSIGN(std::string text, read_text(path));
    Result<std::vector<std::string>> icons = icon_files_referenced_by(file, text);
    if (!icons.ok()) return make_error(fmt::format("Invalid {}: {}", file, icons.error()));
    mark_referenced_names(matcher, text, found);
    // A JSON string can spell a character as an escape, which a search of the raw bytes misses, so
    // the names handed back by `icon_files_referenced_by` are searched as well.
    for (const std::string& icon : *icons) mark_referenced_names(matcher, icon, found);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!found[i]) orphans.push_back(OrphanAttachment{entries[i].name, entries[i].size});
  }
  return orphans;
}

// The fresh scan drops names that gained a reference since the caller's list was made. A failure
// partway returns the error without a count, and files already moved stay in the trash.
Result<uint64_t> trash_orphaned_attachments(const fs::path& vault,
                                            const std::vector<std::string>& names) {
  ORV_ASSIGN(std::vector<OrphanAttachment> orphans, scan_orphaned_attachments(vault));
  std::set<std::string> orphaned;
  for (const OrphanAttachment& o : orphans) orphaned.insert(o.name);
  const fs::path trash = vault / ".orvelle" / "trash";
  std::error_code ec;
  fs::create_directories(trash, ec);
  if (ec) return make_error(base::system_error_text(ec.value()));
  const std::string stamp = base::format_local_timestamp_17(base::now());
  uint64_t moved = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (orphaned.count(name) == 0) continue;
    if (name.empty() || fs::path(name).filename().string() != name || name == "." || name == "..") {
      continue;
    }
    const fs::path source = attachments_folder(vault) / name;
    struct stat st {};
    // A name listed twice is gone by its second turn, so it is skipped here and not counted again.
    if (::stat(source.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return make_error(base::system_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    // `rename` replaces an existing target without asking, so the index keeps the targets of one
    // call apart: the stamp is shared, but items 0 and 1 get "_0_" and "_1_" after it.
    const fs::path target = trash / fmt::format("{}_{}_attachment_{}", stamp, i, name);
    if (::rename(source.c_str(), target.c_str()) != 0) {
      return make_error(base::system_error_text(errno));
    }
    ++moved;
  }
  return moved;
}

}  // namespace orvelle::vault
