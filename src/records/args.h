#pragma once
// Records the interface sends as command arguments: a vault by path and bookmark, the AI
// destination and images of a request, and the attachment references of an imported note.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// A vault named by its folder and, when chosen through a folder bookmark, the bookmark id.
// JSON keys `path`, `bookmarkId`; unknown keys are refused.
struct VaultRef {
  std::string path;
  std::optional<std::string> bookmark_id;

  bool operator==(const VaultRef&) const = default;
};

// The same two fields, naming the vault the interface believes active when it switches vaults;
// a type of its own so the reader's messages name it.
struct VaultIdentity {
  std::string path;
  std::optional<std::string> bookmark_id;

  bool operator==(const VaultIdentity&) const = default;
};

// The AI destination the interface showed when it prepared a request (`provider`, `model`,
// `baseUrl`); unknown keys are refused.
struct AiRequestConfig {
  std::optional<std::string> provider;
  std::string model;
  std::optional<std::string> base_url;

  bool operator==(const AiRequestConfig&) const = default;
};

// The images sent with an AI request (`vaultPath`, `notePath`, `paths`); unknown keys refused.
struct AiImageContext {
  std::string vault_path;
  std::string note_path;
  StringList paths;

  bool operator==(const AiImageContext&) const = default;
};

// One attachment reference inside an external note being imported: the byte range of its target
// text, the target, whether it stands in HTML, and whether it is a PDF embed.
struct ExternalNoteReference {
  uint64_t from = 0;
  uint64_t to = 0;
  std::string href;
  bool html = false;
  bool pdf = false;

  bool operator==(const ExternalNoteReference&) const = default;
};

// The first screen of the tasks view asked for alone (`rows`, `sort`, `hideDone`, `flagged`):
// how many rows it draws, its sort ("due" or "priority") and the two kept filters; unknown keys
// are refused.
struct TaskScreen {
  uint32_t rows = 0;
  std::string sort;
  bool hide_done = false;
  bool flagged = false;

  bool operator==(const TaskScreen&) const = default;
};

[[nodiscard]] Result<VaultRef> read(Source& src, Tag<VaultRef>);
[[nodiscard]] Result<VaultIdentity> read(Source& src, Tag<VaultIdentity>);
[[nodiscard]] Result<AiRequestConfig> read(Source& src, Tag<AiRequestConfig>);
[[nodiscard]] Result<AiImageContext> read(Source& src, Tag<AiImageContext>);
[[nodiscard]] Result<ExternalNoteReference> read(Source& src, Tag<ExternalNoteReference>);
[[nodiscard]] Result<TaskScreen> read(Source& src, Tag<TaskScreen>);

// `path` then `bookmarkId`, an absent bookmark as null (the `vault` of an MCP grant).
OrderedJson to_json(const VaultRef& vault);

}  // namespace orvelle::records
