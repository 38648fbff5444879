/*
 * Reads the MCP records from a JSON source and turns all but the edit arguments back into JSON.
 * Each struct reader gives read_struct a key table and two callbacks, one that reads the field at
 * a given key position and one that decides what an absent key means. The key tables, the switch
 * cases and the missing-key callbacks share the same positions, so they have to be changed
 * together. The grants file text is built on top of the tree writers, after a check of its path
 * texts.
 */
#include "records/mcp.h"

#include <array>

#include "base/utf8.h"

namespace orvelle::records {

namespace {

// In the order of the Access enumerators: to_text indexes this table with the enum value and the
// reader casts the found index back, so "write" at position 2 is Access::Write.
constexpr std::array<std::string_view, 3> kAccessNames = {"off", "read", "write"};
constexpr std::array<std::string_view, 6> kGrantKeys = {"id",     "vault", "root",
                                                        "marker", "mode",  "secret"};
constexpr std::array<std::string_view, 5> kConnectionKeys = {"version", "mode", "id", "endpoint",
                                                             "secret"};
constexpr std::array<std::string_view, 7> kEditKeys = {
    "path", "expectedRevision", "find", "replace", "title", "tags", "pinned"};

}  // namespace

std::string_view to_text(Access access) {
  return kAccessNames[static_cast<size_t>(access)];
}

Result<Access> read(Source& src, Tag<Access>) {
  ORV_ASSIGN(size_t index, read_variant_index(src, "enum Access", kAccessNames));
  return static_cast<Access>(index);
}

Result<Grant> read(Source& src, Tag<Grant>) {
  static constexpr StructShape kShape{"struct Grant", kGrantKeys, UnknownKeys::Refuse, 6, 6};
  Grant grant;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, grant.id);
          case 1:
            return read_into(src, grant.vault);
          case 2:
            return read_into(src, grant.root);
          case 3:
            return read_into(src, grant.marker);
          case 4:
            return read_into(src, grant.mode);
          // Takes position 5, the last key. A key added to the table without a case of its own
          // would also land here and overwrite the secret.
          default:
            return read_into(src, grant.secret);
        }
      },
      [&](size_t i) { return missing_field(src, kGrantKeys[i]); }));
  return grant;
}

Result<Connection> read(Source& src, Tag<Connection>) {
  static constexpr StructShape kShape{"struct Connection", kConnectionKeys, UnknownKeys::Refuse, 5,
                                      5};
  Connection connection;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, connection.version);
          case 1:
            return read_into(src, connection.mode);
          case 2:
            return read_into(src, connection.id);
          case 3:
            return read_into(src, connection.endpoint);
          default:
            return read_into(src, connection.secret);
        }
      },
      [&](size_t i) { return missing_field(src, kConnectionKeys[i]); }));
  return connection;
}

Result<Edit> read(Source& src, Tag<Edit>) {
  static constexpr StructShape kShape{"struct Edit", kEditKeys, UnknownKeys::Refuse, 7, 7};
  Edit edit;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, edit.path);
          case 1:
            return read_into(src, edit.expected_revision);
          case 2:
            return read_into(src, edit.find);
          case 3:
            return read_into(src, edit.replace);
          case 4:
            return read_into(src, edit.title);
          case 5:
            return read_into(src, edit.tags);
          default:
            return read_into(src, edit.pinned);
        }
      },
      [&](size_t i) -> Status {
        // Only positions 0 and 1, path and expectedRevision, are required. For the other five an
        // absent key is accepted and the field stays an empty optional.
        if (i < 2) return missing_field(src, kEditKeys[i]);
        return {};
      }));
  return edit;
}

OrderedJson to_json(Access access) {
  return std::string(to_text(access));
}

OrderedJson to_json(const Grant& grant) {
  // The ordered object keeps insertion order, so the order of these assignments is the key order
  // in the file.
  OrderedJson j = OrderedJson::object();
  j["id"] = grant.id;
  j["vault"] = to_json(grant.vault);
  j["root"] = grant.root;
  j["marker"] = grant.marker;
  j["mode"] = to_json(grant.mode);
  j["secret"] = grant.secret;
  return j;
}

OrderedJson to_json(const Connection& connection) {
  OrderedJson j = OrderedJson::object();
  j["version"] = connection.version;
  j["mode"] = to_json(connection.mode);
  j["id"] = connection.id;
  j["endpoint"] = connection.endpoint;
  j["secret"] = connection.secret;
  return j;
}

Result<std::string> grants_file_text(const std::vector<Grant>& grants) {
  for (const Grant& grant : grants) {
    // The dump would replace bad bytes with U+FFFD, and the stored path would then name another
    // folder. An absent bookmark id is checked as empty text. One bad grant fails the whole list,
    // and no text is returned.
    bool texts_valid = base::is_valid_utf8(grant.root) && base::is_valid_utf8(grant.vault.path) &&
                       base::is_valid_utf8(grant.vault.bookmark_id.value_or(""));
    if (!texts_valid) {
      return make_error("The vault folder of an MCP grant is not valid Unicode.");
    }
  }
  return to_pretty(grants);
}

}  // namespace orvelle::records
