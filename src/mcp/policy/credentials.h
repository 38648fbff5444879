#pragma once
// Where the MCP grants and connection files live and how they are read and written. They hold
// shared secrets, so the folder is 0700, every file is 0600 from its first byte, and every read
// insists on a regular file so a FIFO, device or link planted at the path can never hang or
// redirect it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

// Size limits of the files this integration trusts.
inline constexpr size_t kGrantsFileLimit = 1048576;
inline constexpr size_t kConnectionFileLimit = 8192;
inline constexpr size_t kMarkerFileLimit = 65536;
inline constexpr size_t kNoteFileLimit = 2097152;

// Two random version-4 UUIDs as 64 lowercase hexadecimal characters.
std::string new_mcp_secret();

// A random version-4 UUID as 32 lowercase hexadecimal characters (grant ids, request ids).
std::string new_hex_uuid();

// Makes `dir` an existing real folder of ours with mode 0700, creating it (not its parents)
// when missing. A link, a file or a folder owned by someone else is refused.
[[nodiscard]] Status ensure_credential_dir(const std::filesystem::path& dir);

// The whole content of a regular file of at most `limit` bytes. The type is checked on the path
// without following links and again on the opened descriptor, which is opened non-blocking and
// without following a link, so a path swapped between the two checks is still caught.
[[nodiscard]] Result<std::string> read_limited_file(const std::filesystem::path& path,
                                                    size_t limit);

// What is left to read from `fd`, at most `limit` bytes (more is "File exceeds the MCP size
// limit."); `expected_size` only sizes the first buffer.
[[nodiscard]] Result<std::string> read_limited_fd(int fd, size_t limit, size_t expected_size);

// Publish the grants list or one connection file: staged as ".tmp" + 6 random characters,
// owner-only before the first byte, flushed, then renamed over the target. On failure the
// target keeps its previous content and no staged file remains.
[[nodiscard]] Status write_grants_file(const std::filesystem::path& target,
                                       const std::vector<records::Grant>& grants);
[[nodiscard]] Status write_connection_file(const std::filesystem::path& target,
                                           const records::Connection& connection);

// The connection file of an enabled grant, pointing at `endpoint`.
records::Connection connection_for_grant(const records::Grant& grant, const std::string& endpoint);

// The pretty text of a connection file.
std::string connection_file_text(const records::Connection& connection);

}  // namespace orvelle::mcp
