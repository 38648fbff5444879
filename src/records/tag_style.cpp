/*
 * Reads and writes a tag's style, and reads a single edit of one. An edit comes either as an array
 * of kind and value or as an object with those keys in any order, and both forms end in
 * read_change_value, which needs the kind to decide what the value may be. The object form
 * therefore holds the value back and replays it through a ValueSource.
 */
#include "records/tag_style.h"

#include <array>

namespace orvelle::records {

namespace {

// The readers go by position in these arrays: index 0 is `icon` for a style and `kind` for a
// change. kKinds must likewise follow the order of Kind.
constexpr std::array<std::string_view, 2> kStyleKeys = {"icon", "color"};
constexpr std::array<std::string_view, 2> kChangeKeys = {"kind", "value"};
constexpr std::array<std::string_view, 3> kKinds = {"icon", "color", "reset"};
constexpr std::string_view kChangeName = "adjacently tagged enum TagStyleChange";

Result<TagStyleChange::Kind> read_kind(Source& src) {
  ORV_ASSIGN(size_t index, read_variant_index(src, "variant identifier", kKinds));
  return static_cast<TagStyleChange::Kind>(index);
}

// Reads `value` once the kind is known: a text or null for Icon and Color, only null for Reset.
Status read_change_value(Source& src, TagStyleChange& change) {
  if (change.kind != TagStyleChange::Kind::Reset) return read_into(src, change.value);
  ORV_ASSIGN(JsonKind kind, src.peek());
  // Peeking leaves the null unread, so it still has to be taken after this check. A reset with the
  // value "red" fails here, and change.value stays none.
  if (kind != JsonKind::Null) return invalid_type(src, "unit variant");
  ORV_TRY(src.take_scalar());
  return {};
}

}  // namespace

Result<TagStyle> read(Source& src, Tag<TagStyle>) {
  static constexpr StructShape kShape{"struct TagStyle", kStyleKeys, UnknownKeys::Refuse, 0, 2};
  TagStyle style;
  ORV_TRY(read_struct(
      src, kShape, [&](size_t i) { return read_into(src, i == 0 ? style.icon : style.color); },
      [](size_t) -> Status { return {}; }));
  return style;
}

Result<TagStyleChange> read(Source& src, Tag<TagStyleChange>) {
  ORV_ASSIGN(JsonKind kind, src.peek());
  TagStyleChange change;
  if (kind == JsonKind::Array) {
    ORV_TRY(src.begin_array());
    ORV_ASSIGN(bool has_kind, src.next_element());
    // Unlike the object form, the array needs both elements: [] fails with length 0 and ["icon"]
    // with length 1, while ["icon", null] clears the icon.
    if (!has_kind) return invalid_length(src, 0, kChangeName);
    ORV_ASSIGN(change.kind, read_kind(src));
    ORV_ASSIGN(bool has_value, src.next_element());
    if (!has_value) return invalid_length(src, 1, kChangeName);
    ORV_TRY(read_change_value(src, change));
    ORV_TRY(src.end_array());
    return change;
  }
  if (kind != JsonKind::Object) return invalid_type(src, kChangeName);

  // The value may come before the kind, so it is kept as a tree until the kind is known.
  ORV_TRY(src.begin_object());
  std::optional<TagStyleChange::Kind> change_kind;
  // The optional records that the key was seen, apart from what it held, so a null value followed
  // by a second `value` is still a duplicate.
  std::optional<nlohmann::json> value;
  while (true) {
    ORV_ASSIGN(std::optional<std::string> key, src.next_key());
    if (!key) break;
    size_t index = find_key(kChangeKeys, *key);
    if (index == kChangeKeys.size()) {
      // The unknown key's value must be consumed before the next key can be read.
      ORV_TRY(src.skip());
      continue;
    }
    if (index == 0) {
      if (change_kind) return duplicate_field(src, "kind");
      ORV_ASSIGN(change_kind, read_kind(src));
    } else {
      if (value) return duplicate_field(src, "value");
      ORV_ASSIGN(value, src.take_value());
    }
  }
  ORV_TRY(src.end_object());
  if (!change_kind) return missing_field(src, "kind");
  change.kind = *change_kind;
  // Without a `value` key change.value stays none, so {"kind": "color"} clears the colour just as
  // an explicit null does.
  if (value) {
    ValueSource value_source(*value);
    Status read_value = read_change_value(value_source, change);
    // The message comes from the replayed tree, so it is raised again through src, the source the
    // caller is reading.
    if (!read_value.ok()) return src.error(read_value.take_error().message);
  }
  return change;
}

OrderedJson to_json(const TagStyle& style) {
  OrderedJson j = OrderedJson::object();
  if (style.icon) j["icon"] = *style.icon;
  if (style.color) j["color"] = *style.color;
  return j;
}

}  // namespace orvelle::records
