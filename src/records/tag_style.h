#pragma once
// How a tag looks (icon and colour) and one edit of that look. Unlike every other record, a
// TagStyle leaves an absent key out instead of writing null.

#include <map>
#include <optional>
#include <string>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

// Icon and colour of one tag; either may be absent.
struct TagStyle {
  std::optional<std::string> icon;
  std::optional<std::string> color;

  bool operator==(const TagStyle&) const = default;
};

// One edit of a tag's look, the `change` argument of set_tag_style: set or clear the icon, set
// or clear the colour, or drop the style altogether. JSON form {"kind": ..., "value": ...}.
struct TagStyleChange {
  enum class Kind { Icon, Color, Reset };
  Kind kind = Kind::Reset;
  // The new text for Icon and Color; none clears it. Always none for Reset.
  std::optional<std::string> value;

  bool operator==(const TagStyleChange&) const = default;
};

// The styles of a vault's tags by tag name, as tag_styles.json and get_tag_styles hold them.
using TagStyleMap = std::map<std::string, TagStyle>;

// Refuses unknown keys and, from text, a key given twice; null and a missing key mean absent.
[[nodiscard]] Result<TagStyle> read(Source& src, Tag<TagStyle>);
[[nodiscard]] Result<TagStyleChange> read(Source& src, Tag<TagStyleChange>);

// Only the present keys, `icon` before `color`; a style with neither is {}.
OrderedJson to_json(const TagStyle& style);

}  // namespace orvelle::records
