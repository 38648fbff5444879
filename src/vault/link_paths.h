#pragma once
// Links name notes by vault-relative references and by relative or rooted Markdown paths; these
// are the small, pure conversions between paths, references and what a link destination holds,
// shared by the rewriting of links after renames and moves.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::vault {

// A note's path relative to the vault with "/" separators and without a trailing ".md" (any
// ASCII case); the whole path when it does not lie under the vault (component by component).
std::string link_reference(const std::filesystem::path& vault, const std::filesystem::path& note);

// `path` relative to `vault` as stored in quick access and the notebook-icon map: the vault
// path stripped as a leading prefix (component by component), "/" separators, no trailing
// "/". Nothing when the vault path does not lead `path`.
std::optional<std::string> vault_relative_reference(const std::filesystem::path& vault,
                                                    const std::filesystem::path& path);

// The part of a reference before its last "/" (empty at the vault root).
std::string_view reference_folder(std::string_view reference);

// The part of a reference after its last "/" (the whole reference at the root).
std::string_view reference_name(std::string_view reference);

// Whether a Markdown destination was written inside angle brackets.
enum class AngleBrackets { No, Yes };

// What a Markdown link destination points at inside the vault.
struct LinkDestination {
  std::string path;      // before the first "#"
  std::string fragment;  // from the first "#" on, empty when there is none
  AngleBrackets angle = AngleBrackets::No;
};

// The local path of a destination, or nothing for a URL (any "scheme:" prefix, drive letters
// included), an empty destination or a bare "#fragment".
std::optional<LinkDestination> parse_link_destination(std::string_view destination);

// "%XX" escapes decoded; other "%" kept. Falls back to the text itself when the decoded bytes
// are not valid UTF-8.
std::string percent_decode_link(std::string_view text);

// "/"-separated path with empty and "." segments dropped and ".." applied; nothing when ".."
// would climb above the vault.
std::optional<std::string> normalize_link_path(std::string_view path);

// The relative prefix ("../c/", "x/", "../", "") that leads from the folder `source` to the
// folder `target`, both vault-relative.
std::string relative_folder_prefix(std::string_view source, std::string_view target);

// One path segment with tab, space, "#", "%", "(", ")", "<" and ">" percent-encoded, so it can
// stand in a destination without angle brackets.
std::string encode_link_segment(std::string_view segment);

// A path as written into a destination: segment by segment with `encode_link_segment`, or, in
// angle brackets, only the characters that would end the brackets or start a fragment there
// ("#", "<", ">", and a "%" that would read as an escape).
std::string encode_link_path(std::string_view path, AngleBrackets angle);

// True when `text` ends with ".md" in any ASCII letter case.
bool ends_with_md_extension(std::string_view text);

}  // namespace orvelle::vault
