#include "commands/vault_events.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands/version_snapshots.h"
#include "history/version_store.h"
#include "records/json_write.h"
#include "vault/frontmatter.h"
#include "vault/note_rows.h"

namespace orvelle::commands {

VaultPathMovedEvent path_moved(std::string vault_path, std::string old_path, std::string new_path) {
  VaultPathMovedEvent event;
  event.vault_path = std::move(vault_path);
  event.old_path = std::move(old_path);
  event.new_path = std::move(new_path);
  return event;
}

std::string to_payload(const VaultPathMovedEvent& event) {
  records::OrderedJson payload = records::OrderedJson::object();
  payload["vault_path"] = event.vault_path;
  payload["old_path"] = event.old_path;
  payload["new_path"] = event.new_path;
  if (event.old_raw) payload["old_raw"] = *event.old_raw;
  if (event.new_raw) payload["new_raw"] = *event.new_raw;
  if (event.old_title) payload["old_title"] = *event.old_title;
  if (event.new_title) payload["new_title"] = *event.new_title;
  return records::dump_compact(payload);
}

void emit_path_moved(base::EventSink& events, const VaultPathMovedEvent& event) {
  events.emit(kVaultPathMovedEvent, to_payload(event));
}

void emit_links_rewritten(base::EventSink& events, const std::string& vault_path,
                          const vault::LinkRewriteResult& result) {
  if (result.rewritten.empty()) return;
  records::OrderedJson renames = records::OrderedJson::array();
  for (const vault::RenameRule& rule : result.renames) renames.push_back(vault::to_json(rule));
  // Every payload carries the same vault and rules: written once. The notes' texts go straight
  // into their payload, as the tree writer would write them, without a tree's copy of each.
  std::string vault_text;
  records::append_json_string(vault_text, vault_path);
  const std::string renames_text = records::dump_compact(renames);
  // A hub rename sends thousands of these, each with two whole notes: the texts are written on
  // the shared pool a run at a time and sent in order, so at most one run of them is held.
  constexpr size_t kRun = 256;
  std::vector<std::string> texts;
  for (size_t start = 0; start < result.rewritten.size(); start += kRun) {
    const size_t end = std::min(result.rewritten.size(), start + kRun);
    texts.assign(end - start, std::string());
    tbb::parallel_for(start, end, [&](size_t i) {
      const vault::RewrittenNote& note = result.rewritten[i];
      constexpr std::string_view kVault = "{\"vault_path\":";
      constexpr std::string_view kPath = ",\"path\":";
      constexpr std::string_view kOld = ",\"old_raw\":";
      constexpr std::string_view kNew = ",\"new_raw\":";
      constexpr std::string_view kRenames = ",\"renames\":";
      std::string& text = texts[i - start];
      text.reserve(
          kVault.size() + vault_text.size() + kPath.size() + records::json_string_size(note.path) +
          kOld.size() + records::json_string_size(note.old_raw) + kNew.size() +
          records::json_string_size(note.new_raw) + kRenames.size() + renames_text.size() + 1);
      text += kVault;
      text += vault_text;
      text += kPath;
      records::append_json_string(text, note.path);
      text += kOld;
      records::append_json_string(text, note.old_raw);
      text += kNew;
      records::append_json_string(text, note.new_raw);
      text += kRenames;
      text += renames_text;
      text += '}';
    });
    for (std::string& text : texts) events.emit(kVaultLinksRewrittenEvent, std::move(text));
  }
}

vault::BeforeNoteRewrite snapshot_before_rewrite(std::string vault_path, uint32_t max_versions) {
  // The versions of one rewrite are made durable together, before the first note is replaced.
  auto batch = std::make_shared<history::VersionBatch>();
  auto keep = [vault_path = std::move(vault_path), max_versions, batch](
                  const std::filesystem::path&, std::string_view old_raw) {
    snapshot_note_version(vault_path, vault::parse_note_id(old_raw), old_raw, max_versions,
                          batch.get());
  };
  return vault::BeforeNoteRewrite(std::move(keep), [batch] { batch->flush(); });
}

}  // namespace orvelle::commands
