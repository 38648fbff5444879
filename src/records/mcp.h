#pragma once
// The records of the MCP integration: a vault's access grant, its mode, the connection file an
// MCP client is given, and the arguments of one focused edit. Their readers refuse unknown keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/args.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// What a grant allows; written "off", "read" or "write".
enum class Access { Off, Read, Write };

// One entry of the grants file.
struct Grant {
  std::string id;  // 32 lowercase hexadecimal characters
  VaultRef vault;
  std::string root;    // the vault folder as resolved when the grant was made
  std::string marker;  // SHA-256 of the vault's marker file
  Access mode = Access::Off;
  std::string secret;  // signing key; empty while the mode is off

  bool operator==(const Grant&) const = default;
};

// The connection file handed to an MCP client.
struct Connection {
  uint8_t version = 1;
  Access mode = Access::Off;
  std::string id;
  std::string endpoint;
  std::string secret;

  bool operator==(const Connection&) const = default;
};

// The arguments of an MCP edit (keys `path`, `expectedRevision`, `find`, `replace`, `title`,
// `tags`, `pinned`); what they mean is checked by the edit itself.
struct Edit {
  std::string path;
  std::string expected_revision;
  std::optional<std::string> find;
  std::optional<std::string> replace;
  std::optional<std::string> title;
  std::optional<StringList> tags;
  std::optional<bool> pinned;

  bool operator==(const Edit&) const = default;
};

std::string_view to_text(Access access);

[[nodiscard]] Result<Access> read(Source& src, Tag<Access>);
[[nodiscard]] Result<Grant> read(Source& src, Tag<Grant>);
[[nodiscard]] Result<Connection> read(Source& src, Tag<Connection>);
[[nodiscard]] Result<Edit> read(Source& src, Tag<Edit>);

OrderedJson to_json(Access access);
OrderedJson to_json(const Grant& grant);
OrderedJson to_json(const Connection& connection);

// The grants file text: the grants as a pretty array. Fails when a grant's root or vault path is
// not valid UTF-8, so such a path is never written altered.
[[nodiscard]] Result<std::string> grants_file_text(const std::vector<Grant>& grants);

}  // namespace orvelle::records
