/*
 * Reads and writes one vault's layout and view state as JSON. Reading starts from a record holding
 * the defaults and gives read_struct a key table with two callbacks: one fills the field that
 * belongs to a key's index, the other decides whether an absent key is an error. That index ties
 * the parts together, so the table, the switch and the required-key check have to change as one.
 * Writing emits the same keys in the same order.
 */
#include "records/vault_state.h"

#include <array>

namespace orvelle::records {

namespace {

// A key's place here is the index both callbacks in read work with: "notebook_order" is number 8
// and lands in case 8. A key inserted midway shifts every later case, and the array form with it.
constexpr std::array<std::string_view, 19> kKeys = {
    "last_open_note",     "sidebar_width",      "notelist_width",      "outline_width",
    "sidebar_collapsed",  "notelist_collapsed", "collapsed_notebooks", "notebook_sort_mode",
    "notebook_order",     "note_order",         "sort_mode",           "last_view_mode",
    "last_notebook",      "last_tag",           "tasks_layout",        "tasks_hide_completed",
    "tasks_only_flagged", "tasks_sort",         "group_notes_by_date",
};
// One less than the number of keys: group_notes_by_date, index 18, has no array position, so it
// has to stay last.
constexpr size_t kArrayFields = 18;

// An empty map gives an empty object rather than null. The map hands over its paths sorted, so
// equal maps are written in the same order.
OrderedJson positions_json(const PositionMap& positions) {
  OrderedJson j = OrderedJson::object();
  for (const auto& [path, position] : positions) j[path] = position;
  return j;
}

}  // namespace

VaultState default_vault_state() {
  return VaultState{};
}

Result<VaultState> read(Source& src, Tag<VaultState>) {
  static constexpr StructShape kShape{"struct VaultState", kKeys, UnknownKeys::Skip, 5,
                                      kArrayFields};
  // A field whose key is absent keeps its initializer, so an object without outline_width reads as
  // 220.
  VaultState s;
  ORV_TRY(read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return read_into(src, s.last_open_note);
          case 1:
            return read_into(src, s.sidebar_width);
          case 2:
            return read_into(src, s.notelist_width);
          case 3:
            return read_into(src, s.outline_width);
          case 4:
            return read_into(src, s.sidebar_collapsed);
          case 5:
            return read_into(src, s.notelist_collapsed);
          case 6:
            return read_into(src, s.collapsed_notebooks);
          case 7:
            return read_into(src, s.notebook_sort_mode);
          case 8:
            return read_into(src, s.notebook_order);
          case 9:
            return read_into(src, s.note_order);
          case 10:
            return read_into(src, s.sort_mode);
          case 11:
            return read_into(src, s.last_view_mode);
          case 12:
            return read_into(src, s.last_notebook);
          case 13:
            return read_into(src, s.last_tag);
          case 14:
            return read_into(src, s.tasks_layout);
          case 15:
            return read_into(src, s.tasks_hide_completed);
          case 16:
            return read_into(src, s.tasks_only_flagged);
          case 17:
            return read_into(src, s.tasks_sort);
          default: {
            // The interface applies only a boolean; anything else is skipped like an unknown
            // key rather than costing the whole file.
            ORV_ASSIGN(nlohmann::json value, src.take_value());
            // The value has been consumed by now, whatever its type. A 1, a "true" in quotes or a
            // null all leave the field unset.
            s.group_notes_by_date =
                value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
            return {};
          }
        }
      },
      [&](size_t i) -> Status {
        // These are sidebar_width, notelist_width and sidebar_collapsed. Index 3, outline_width,
        // lies between them but may be absent.
        if (i == 1 || i == 2 || i == 4) return missing_field(src, kKeys[i]);
        return {};
      }));
  return s;
}

OrderedJson to_json(const VaultState& s) {
  OrderedJson j = OrderedJson::object();
  j["last_open_note"] = optional_json(s.last_open_note);
  j["sidebar_width"] = s.sidebar_width;
  j["notelist_width"] = s.notelist_width;
  j["outline_width"] = s.outline_width;
  j["sidebar_collapsed"] = s.sidebar_collapsed;
  j["notelist_collapsed"] = s.notelist_collapsed;
  j["collapsed_notebooks"] = s.collapsed_notebooks;
  j["notebook_sort_mode"] = s.notebook_sort_mode;
  j["notebook_order"] = positions_json(s.notebook_order);
  j["note_order"] = positions_json(s.note_order);
  j["sort_mode"] = s.sort_mode;
  j["last_view_mode"] = s.last_view_mode;
  j["last_notebook"] = optional_json(s.last_notebook);
  j["last_tag"] = optional_json(s.last_tag);
  j["tasks_layout"] = s.tasks_layout;
  j["tasks_hide_completed"] = s.tasks_hide_completed;
  j["tasks_only_flagged"] = s.tasks_only_flagged;
  j["tasks_sort"] = s.tasks_sort;
  // An unset value writes no key at all, so it reads back as unset.
  if (s.group_notes_by_date) j["group_notes_by_date"] = *s.group_notes_by_date;
  return j;
}

}  // namespace orvelle::records
