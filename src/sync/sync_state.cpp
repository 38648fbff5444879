/*
 * Keeps the record of the last sync as JSON in the vault's hidden folder. Loading parses the text
 * through the two `read` overloads and then ties the record to the current target, dropping file
 * entries that belong to another one. No record at all is a normal first sync, while one that
 * cannot be read or parsed is an error. Saving writes the same shape back, and the summary of a
 * run is turned into JSON here as well.
 */
#include "sync/sync_state.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json_text.h"
#include "records/json_read.h"
#include "sync/webdav_client.h"

namespace orvelle::sync {

namespace {

// The position of a key in these arrays is the index `i` that the readers below receive, so
// reordering them means changing those branches too.
constexpr std::string_view kManifestKeys[] = {"identity", "files"};
constexpr std::string_view kEntryKeys[] = {"local_hash", "remote_etag", "remote_hash"};

}  // namespace

// Found by argument-dependent lookup from the generic readers.
[[nodiscard]] Result<ManifestEntry> read(records::Source& src, records::Tag<ManifestEntry>) {
  static const records::StructShape kShape{"struct ManifestEntry", kEntryKeys,
                                           records::UnknownKeys::Skip, 2, 3};
  ManifestEntry entry;
  ORV_TRY(records::read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        std::string& field = i == 0   ? entry.local_hash
                             : i == 1 ? entry.remote_etag
                                      : entry.remote_hash;
        return records::read_into(src, field);
      },
      [&](size_t i) -> Status {
        // An entry without "remote_hash" is accepted and the field stays empty. The other two are
        // required, so a missing one fails the whole manifest.
        if (i == 2) return {};
        return records::missing_field(src, kEntryKeys[i]);
      }));
  return entry;
}

[[nodiscard]] Result<SyncManifest> read(records::Source& src, records::Tag<SyncManifest>) {
  static const records::StructShape kShape{"struct SyncManifest", kManifestKeys,
                                           records::UnknownKeys::Skip, 2, 2};
  SyncManifest manifest;
  ORV_TRY(records::read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        if (i == 0) return records::read_into(src, manifest.identity);
        ORV_ASSIGN(auto files,
                   records::read(src, records::Tag<std::map<std::string, ManifestEntry>>{}));
        // The map key is const, so the path is copied and only the entry is moved.
        for (auto& [path, entry] : files) manifest.files.insert_or_assign(path, std::move(entry));
        return {};
      },
      [&](size_t i) -> Status {
        // A missing "identity" leaves an empty string. That can never equal a SHA-256 in hex, so
        // load_sync_state then drops the file entries. A missing "files" is an error.
        if (i == 0) return {};
        return records::missing_field(src, kManifestKeys[i]);
      }));
  return manifest;
}

std::string summary_json(const SyncSummary& s) {
  nlohmann::json j = nlohmann::json::object();
  j["uploaded"] = s.uploaded;
  j["downloaded"] = s.downloaded;
  j["deleted_local"] = s.deleted_local;
  j["deleted_remote"] = s.deleted_remote;
  j["conflicts"] = s.conflicts;
  // The key is present only when something was skipped, so readers must not count on it.
  if (!s.skipped.empty()) j["skipped"] = s.skipped;
  return base::json_text(j);
}

// Only the URL and the user name count, so a changed password keeps the record. The line break
// separates the two parts: without it, "ab" with "c" and "a" with "bc" would hash alike.
std::string sync_identity(const WebDavTarget& target) {
  return base::sha256_hex(target.base_url + "\n" + target.username);
}

// `action` is a verb phrase that must read on after "cannot", as in "create folder".
std::string local_file_error(std::string_view action, const std::filesystem::path& path,
                             std::string_view cause) {
  return fmt::format("Local file error: cannot {} \"{}\": {}", action, path.string(), cause);
}

// Uses ordered_json, which keeps keys in the order they were added, so "identity" comes before
// "files". The key names must match the arrays that the readers use.
std::string write_manifest_json(const SyncManifest& manifest) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : manifest.files) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["local_hash"] = entry.local_hash;
    e["remote_etag"] = entry.remote_etag;
    e["remote_hash"] = entry.remote_hash;
    files[path] = std::move(e);
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["identity"] = manifest.identity;
  j["files"] = std::move(files);
  return base::json_text(j);
}

Result<SyncManifest> parse_manifest_json(std::string_view text) {
  Result<SyncManifest> parsed = records::from_text<SyncManifest>(text);
  if (!parsed.ok()) {
    // A damaged manifest must not pass for an empty one: the run would forget what was synced
    // before, and the empty-listing stop in run_vault_sync would no longer trigger.
    return make_error("Invalid sync manifest; sync stopped to protect your notes: " +
                      parsed.error());
  }
  return parsed;
}

Result<SyncManifest> load_sync_state(const std::filesystem::path& vault,
                                     const WebDavTarget& target) {
  const std::filesystem::path file = vault / ".orvelle" / kSyncStateName;
  SyncManifest manifest;
  std::error_code ec;
  // Checks the entry without following a link, so a dangling link is not mistaken for a missing
  // record.
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    Result<std::string> text = base::read_file(file);
    if (!text.ok()) return make_error("Cannot read sync manifest: " + text.error());
    ORV_ASSIGN(manifest, parse_manifest_json(*text));
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return make_error("Cannot read sync manifest: " + ec.message());
  }
  const std::string identity = sync_identity(target);
  // Hashes and etags recorded for another folder or user say nothing about this one, so the files
  // start again as never synced. A fresh manifest also gets its identity here, ready for saving.
  if (manifest.identity != identity) {
    manifest.identity = identity;
    manifest.files.clear();
  }
  return manifest;
}

Status save_sync_state(const std::filesystem::path& vault, const SyncManifest& manifest) {
  const std::filesystem::path folder = vault / ".orvelle";
  std::error_code ec;
  // An existing folder is not an error, so this works on the first save and on later ones.
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(local_file_error("create folder", folder, ec.message()));
  const std::filesystem::path file = folder / kSyncStateName;
  if (Status written = base::atomic_write(file, write_manifest_json(manifest), "save");
      !written.ok()) {
    return make_error(local_file_error("save sync state", file, written.error()));
  }
  return {};
}

Status reset_sync_state(const std::filesystem::path& vault) {
  const std::filesystem::path file = vault / ".orvelle" / kSyncStateName;
  // A file that is already gone counts as success, so a reset can be repeated. The next load then
  // starts with no file entries.
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return make_error(local_file_error("reset sync state", file, base::system_error_text(errno)));
}

}  // namespace orvelle::sync
