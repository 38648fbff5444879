/*
 * Builds the graph in two parallel passes, one finding canonical paths and one reading titles and
 * links, followed by a sequential pass that fills the lookup tables and joins the edges. A note's
 * position in the deduplicated list is its identity throughout: scan results, tables and edges all
 * use that index, so nodes must be added in the same order.
 */
#include "commands/vault_graph.h"

#include <tbb/parallel_for.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vault/graph_note_scan.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/paths.h"
#include "vault/unicode_text.h"

namespace orvelle::commands {

namespace fs = std::filesystem;

namespace {

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    // Multiplying the first index keeps direction in the hash: a plain exclusive or would give
    // (1,2) and (2,1) the same value, 3.
    return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

}  // namespace

bool is_plain_note_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  if (!vault::has_note_extension(path)) return false;
  return path.filename().string().find(".sync-conflict-") == std::string::npos;
}

records::NoteGraph build_note_graph(const fs::path& vault_root) {
  std::vector<fs::path> walked = vault::walk_vault_notes(vault_root);
  std::erase_if(walked, [](const fs::path& p) { return !is_plain_note_file(p); });

  // Sized beforehand so that each worker writes only its own element and no lock is needed.
  std::vector<std::string> canonical(walked.size());
  tbb::parallel_for(size_t{0}, walked.size(),
                    [&](size_t i) { canonical[i] = vault::graph_note_canonical_path(walked[i]); });
  // A file reached twice (through a linked folder) is one node: the first met.
  std::vector<fs::path> notes;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < walked.size(); ++i) {
    if (seen.insert(canonical[i]).second) notes.push_back(std::move(walked[i]));
  }

  std::vector<vault::GraphNote> scanned(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(),
                    [&](size_t i) { scanned[i] = vault::graph_note_title_and_links(notes[i]); });

  records::NoteGraph graph;
  std::unordered_map<std::string, std::vector<uint64_t>> by_title;
  std::unordered_map<std::string, uint64_t> by_path;
  graph.nodes.reserve(notes.size());
  for (uint64_t i = 0; i < notes.size(); ++i) {
    // Titles can repeat, so each lower-cased title keeps a list of notes.
    by_title[vault::to_unicode_lower(scanned[i].title)].push_back(i);
    std::string relative = vault::relative_path_text(notes[i], vault_root);
    // A path that did not become relative gets no path entry. For example, "Work/Plan.md" is
    // stored as "work/plan"; emplace keeps the first note if two keys coincide.
    if (relative != vault::path_text(notes[i]) && relative.size() > 3) {
      relative.resize(relative.size() - 3);  // every note ends in ".md"
      by_path.emplace(vault::to_unicode_lower(relative), i);
    }
    graph.nodes.push_back({std::move(scanned[i].title), vault::path_text(notes[i])});
  }

  std::unordered_map<std::pair<uint64_t, uint64_t>, size_t, PairHash> edges;
  auto link = [&](uint64_t source, uint64_t target) {
    if (source == target || edges.count({source, target}) != 0) return;
    // If 2 to 5 is already an edge, a link from 5 to 2 marks that edge bidirectional and adds
    // none.
    auto reverse = edges.find({target, source});
    if (reverse != edges.end()) {
      graph.edges[reverse->second].bidirectional = true;
      return;
    }
    edges.emplace(std::make_pair(source, target), graph.edges.size());
    graph.edges.push_back({source, target, false});
  };
  for (uint64_t source = 0; source < notes.size(); ++source) {
    for (const std::string& target : scanned[source].links) {
      if (auto path = by_path.find(target); path != by_path.end()) {
        link(source, path->second);
        continue;
      }
      auto title = by_title.find(target);
      if (title == by_title.end()) {
        // With no match for "old/plan", the title "plan" is tried.
        size_t slash = target.rfind('/');
        if (slash == std::string::npos) continue;
        title = by_title.find(target.substr(slash + 1));
        if (title == by_title.end()) continue;
      }
      for (uint64_t note : title->second) link(source, note);
    }
  }
  return graph;
}

}  // namespace orvelle::commands
