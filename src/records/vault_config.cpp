/*
 * Reads and writes saved vaults and finds one in a list. Reading runs through read_struct, which
 * calls back with a key's index to fill the field or to settle a missing key. The settings list is
 * read leniently, one entry at a time, so a broken entry does not cost the others. The lookups
 * return positions in the list they are given, which hold only until that list changes.
 */
#include "records/vault_config.h"

#include <array>

namespace orvelle::records {

namespace {

// The switch in the reader and the missing-key check both use these positions, so inserting a key
// in the middle shifts every later case.
constexpr std::array<std::string_view, 14> kKeys = {
    "mcp_grant_id",
    "path",
    "name",
    "bookmark_id",
    "sync_provider",
    "webdav_url",
    "webdav_username",
    "webdav_password",
    "sync_on_open",
    "sync_on_change",
    "sync_interval_minutes",
    "sync_folder_requests",
    "last_sync_time",
    "last_backup_time",
};

// A grant id that is not a text is forgotten rather than costing the whole entry.
Status read_grant_id(Source& src, std::optional<std::string>& out) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  // Reading a number such as 42 as a text would fail the entry, so anything but a string, null
  // included, takes this branch. The value still has to be skipped, or the reader would not be at
  // the next key.
  if (kind != JsonKind::String) {
    out.reset();
    return src.skip();
  }
  return read_into(src, out);
}

}  // namespace

Result<VaultConfig> read(Source& src, Tag<VaultConfig>) {
  static constexpr StructShape kShape{"struct VaultConfig", kKeys, UnknownKeys::Skip, 3, 14};
  VaultConfig v;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        // Case numbers are indexes into kKeys; the default stands for 13, `last_backup_time`. Only
        // the grant id has its own lenient reader, so a wrong type in another field fails the
        // entry.
        switch (i) {
          case 0:
            return read_grant_id(src, v.mcp_grant_id);
          case 1:
            return read_into(src, v.path);
          case 2:
            return read_into(src, v.name);
          case 3:
            return read_into(src, v.bookmark_id);
          case 4:
            return read_into(src, v.sync_provider);
          case 5:
            return read_into(src, v.webdav_url);
          case 6:
            return read_into(src, v.webdav_username);
          case 7:
            return read_into(src, v.webdav_password);
          case 8:
            return read_into(src, v.sync_on_open);
          case 9:
            return read_into(src, v.sync_on_change);
          case 10:
            return read_into(src, v.sync_interval_minutes);
          case 11:
            return read_into(src, v.sync_folder_requests);
          case 12:
            return read_into(src, v.last_sync_time);
          default:
            return read_into(src, v.last_backup_time);
        }
      },
      [&](size_t i) -> Status {
        // Only `path` and `name` are required. For other missing keys the field keeps its initial
        // value: false for the switches, 0 for the counts and none for the optional texts.
        if (i == 1 || i == 2) return missing_field(src, kKeys[i]);
        return {};
      }));
  return v;
}

OrderedJson to_json(const VaultConfig& v) {
  OrderedJson j = OrderedJson::object();
  j["mcp_grant_id"] = optional_json(v.mcp_grant_id);
  j["path"] = v.path;
  j["name"] = v.name;
  j["bookmark_id"] = optional_json(v.bookmark_id);
  j["sync_provider"] = optional_json(v.sync_provider);
  j["webdav_url"] = optional_json(v.webdav_url);
  j["webdav_username"] = optional_json(v.webdav_username);
  j["webdav_password"] = optional_json(v.webdav_password);
  j["sync_on_open"] = v.sync_on_open;
  j["sync_on_change"] = v.sync_on_change;
  j["sync_interval_minutes"] = v.sync_interval_minutes;
  j["sync_folder_requests"] = v.sync_folder_requests;
  j["last_sync_time"] = optional_json(v.last_sync_time);
  j["last_backup_time"] = optional_json(v.last_backup_time);
  return j;
}

std::vector<VaultConfig> read_vaults_lenient(const std::vector<nlohmann::json>& values) {
  std::vector<VaultConfig> vaults;
  for (const nlohmann::json& value : values) {
    Result<VaultConfig> vault = from_value<VaultConfig>(value);
    // Dropped entries leave no gap, so an index into the result may differ from the entry's place
    // in the settings list.
    if (vault.ok()) vaults.push_back(std::move(vault).value());
  }
  return vaults;
}

std::optional<size_t> find_vault_by_bookmark(const std::vector<VaultConfig>& vaults,
                                             std::string_view bookmark_id) {
  for (size_t i = 0; i < vaults.size(); ++i) {
    // The presence test comes first because dereferencing an empty optional is undefined; a vault
    // without a bookmark id cannot match here.
    if (vaults[i].bookmark_id && *vaults[i].bookmark_id == bookmark_id) return i;
  }
  return std::nullopt;
}

std::optional<size_t> find_vault_by_path(const std::vector<VaultConfig>& vaults,
                                         std::string_view path) {
  for (size_t i = 0; i < vaults.size(); ++i) {
    // Vaults with a bookmark id are passed over even when the path is equal. If entry 0 has path
    // "/a" and a bookmark id, and entry 1 has only path "/a", the result is 1.
    if (!vaults[i].bookmark_id && vaults[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace orvelle::records
