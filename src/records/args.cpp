/*
 * Builds each record with read_struct from three parts: a shape holding the key names and the rule
 * for unknown keys, a callback that reads the value at a key's position, and a callback that
 * decides what an absent key means. The position ties them together, so a key array and the
 * callbacks using it have to change as one. The records differ mainly in which absent keys are
 * errors, and a failed read returns the error in place of the record.
 */
#include "records/args.h"

#include <array>

namespace orvelle::records {

namespace {

// The order counts: read_vault takes position 0 as the path and any other as the bookmark.
constexpr std::array<std::string_view, 2> kVaultKeys = {"path", "bookmarkId"};
constexpr std::array<std::string_view, 3> kAiConfigKeys = {"provider", "model", "baseUrl"};
constexpr std::array<std::string_view, 3> kImageKeys = {"vaultPath", "notePath", "paths"};
constexpr std::array<std::string_view, 4> kScreenKeys = {"rows", "sort", "hideDone", "flagged"};
// `pdf` stands last so that the test `i < 4` in the reader can cover exactly the required keys.
constexpr std::array<std::string_view, 5> kReferenceKeys = {"from", "to", "href", "html", "pdf"};

// Shared by the two vault types, which have the same members. The name is a parameter, so the
// shape is built on each call and not as a static constant like the others.
template <class Vault>
Result<Vault> read_vault(Source& src, std::string_view name) {
  const StructShape shape{name, kVaultKeys, UnknownKeys::Refuse, 2, 2};
  Vault vault;
  ORV_TRY(read_struct(
      src, shape,
      [&](size_t i) -> Status {
        if (i == 0) return read_into(src, vault.path);
        return read_into(src, vault.bookmark_id);
      },
      [&](size_t i) -> Status {
        // Only `path` is required. Without `bookmarkId` the member stays empty.
        if (i == 0) return missing_field(src, "path");
        return {};
      }));
  return vault;
}

}  // namespace

Result<VaultRef> read(Source& src, Tag<VaultRef>) {
  return read_vault<VaultRef>(src, "struct VaultRef");
}

Result<VaultIdentity> read(Source& src, Tag<VaultIdentity>) {
  return read_vault<VaultIdentity>(src, "struct VaultIdentity");
}

Result<AiRequestConfig> read(Source& src, Tag<AiRequestConfig>) {
  static constexpr StructShape kShape{"struct AiRequestConfig", kAiConfigKeys, UnknownKeys::Refuse,
                                      3, 3};
  AiRequestConfig config;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, config.provider);
          case 1:
            return read_into(src, config.model);
          // Stands for position 2, `baseUrl`, the last key of the array.
          default:
            return read_into(src, config.base_url);
        }
      },
      [&](size_t i) -> Status {
        // `{"model": "m"}` is enough: the provider and the base URL then stay empty optionals, and
        // only a missing model ends the read with an error.
        if (i == 1) return missing_field(src, "model");
        return {};
      }));
  return config;
}

Result<AiImageContext> read(Source& src, Tag<AiImageContext>) {
  static constexpr StructShape kShape{"struct AiImageContext", kImageKeys, UnknownKeys::Refuse, 3,
                                      3};
  AiImageContext context;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, context.vault_path);
          case 1:
            return read_into(src, context.note_path);
          default:
            return read_into(src, context.paths);
        }
      },
      [&](size_t i) { return missing_field(src, kImageKeys[i]); }));
  return context;
}

Result<ExternalNoteReference> read(Source& src, Tag<ExternalNoteReference>) {
  // This is the one shape here that skips unknown keys, so a reference may carry further members
  // without failing the read.
  static constexpr StructShape kShape{"struct ExternalNoteReference", kReferenceKeys,
                                      UnknownKeys::Skip, 4, 5};
  ExternalNoteReference reference;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, reference.from);
          case 1:
            return read_into(src, reference.to);
          case 2:
            return read_into(src, reference.href);
          case 3:
            return read_into(src, reference.html);
          default:
            return read_into(src, reference.pdf);
        }
      },
      [&](size_t i) -> Status {
        // `html` at position 3 is required although its member has a default; `pdf` at position 4
        // may be absent and then stays false.
        if (i < 4) return missing_field(src, kReferenceKeys[i]);
        return {};
      }));
  return reference;
}

OrderedJson to_json(const VaultRef& vault) {
  OrderedJson j = OrderedJson::object();
  j["path"] = vault.path;
  j["bookmarkId"] = optional_json(vault.bookmark_id);
  return j;
}

Result<TaskScreen> read(Source& src, Tag<TaskScreen>) {
  static constexpr StructShape kShape{"struct TaskScreen", kScreenKeys, UnknownKeys::Refuse, 4, 4};
  TaskScreen screen;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, screen.rows);
          case 1:
            return read_into(src, screen.sort);
          case 2:
            return read_into(src, screen.hide_done);
          default:
            return read_into(src, screen.flagged);
        }
      },
      [&](size_t i) { return missing_field(src, kScreenKeys[i]); }));
  return screen;
}

}  // namespace orvelle::records
