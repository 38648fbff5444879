#pragma once
// The vault's daily-note template, ".orvelle/daily-template.md": the text every new daily note
// of the vault starts from. It can be switched off without losing its text (a fixed frontmatter
// prefix marks it), and the backup and restore read it under the same limits and messages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::daily {

inline constexpr size_t kMaxDailyTemplateBytes = 262144;

// The prefix of a switched-off template; the content follows it.
inline constexpr std::string_view kDisabledPrefix =
    "---\norvelle_daily_template_enabled: false\n---\n";

inline constexpr std::string_view kTemplateChanged =
    "Daily template changed on disk. Reload it before saving; your draft was not written.";

// Whether daily_template_path creates the hidden folder when it is missing.
enum class CreateHiddenFolder { No, Yes };

// What the template commands answer: the file text (none without a file), its content and
// whether it is switched on.
struct DailyTemplate {
  std::optional<std::string> raw;
  std::string content;
  bool enabled = false;

  bool operator==(const DailyTemplate&) const = default;
};

// The template's path inside the canonical vault folder, or none when the hidden folder does
// not exist. Refuses a hidden folder or template that is a link, a file or a folder of the wrong
// kind.
[[nodiscard]] Result<std::optional<std::filesystem::path>> daily_template_path(
    const std::filesystem::path& vault, CreateHiddenFolder create);

// The text of the template, nothing when there is none, or the template's error text (not a
// folder, a link, unreadable, over 256 KiB, not UTF-8).
[[nodiscard]] Result<std::optional<std::string>> load_daily_template(
    const std::filesystem::path& vault);

// Reads an open file whole under the size and encoding limits; does not close `fd`.
[[nodiscard]] Result<std::string> read_daily_template_file(int fd);

// The template's switch: false only when its frontmatter holds
// `orvelle_daily_template_enabled` with a YAML boolean false.
bool is_daily_template_enabled(std::string_view text);

// The text after a leading byte-order mark and frontmatter block closed by "---" or "...".
std::string_view strip_template_frontmatter(std::string_view text);

// Writes `template_text` as the enabled template (its frontmatter dropped), or switches the
// template off when it is none, after checking that the file still holds `expected`. Answers the
// new file text, or none when nothing exists to switch off.
[[nodiscard]] Result<std::optional<std::string>> save_daily_template(
    const std::filesystem::path& vault, const std::optional<std::string>& template_text,
    const std::optional<std::string>& expected);

DailyTemplate daily_template_record(const std::optional<std::string>& raw);

// `{"raw":…,"content":…,"enabled":…}`.
std::string daily_template_json(const DailyTemplate& record);

}  // namespace orvelle::daily
