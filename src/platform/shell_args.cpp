/*
 * Turns the JSON arguments of one shell call into a ShellArgs, or into the error text that answers
 * the call. decode picks a branch by the call's key. The branch looks a value up with main_value
 * or own_value, which give nullptr for absent or null, and hands that pointer to a typed reader,
 * which applies the fallback or checks type and range. The first bad value ends the decoding, so a
 * caller gets either a complete result or one error. No state is kept between calls.
 */
#include "platform/shell_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvelle::platform {
namespace {

using nlohmann::json;

// These spellings must match the branches of edge_for in shell_ops.cpp, which takes a name it does
// not recognise as south-west. A name added only here would pass the check and then resize from
// the wrong corner. The comparison is exact, so "north" is refused.
constexpr std::array<std::string_view, 8> kEdges = {
    "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"};

Error wrong_type(std::string_view name, std::string_view expected) {
  return Error{fmt::format("Invalid argument {}: expected {}", name, expected)};
}

Error out_of_range(std::string_view name) {
  return Error{fmt::format("Invalid argument {}: out of range", name)};
}

// The value under `key`, else under `value` (the shell's calls carry their main value under
// either); null counts as absent.
const json* main_value(const json& args, std::string_view key) {
  // The call's own name wins: {"title": "A", "value": "B"} gives "A", while {"title": null,
  // "value": "B"} gives "B".
  for (std::string_view name : {key, std::string_view("value")}) {
    auto it = args.find(name);
    if (it != args.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Looks under this one key, with no fallback to `value`. The pointer leads into `object` and is
// good only while that JSON lives unchanged.
const json* own_value(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null() ? &*it : nullptr;
}

Result<std::optional<std::string>> optional_text(const json* value, std::string_view name) {
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return wrong_type(name, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> required_text(const json* value, std::string_view name) {
  if (value == nullptr) return Error{fmt::format("Missing argument {}", name)};
  // The value is present here, so a successful optional_text holds a string and can be
  // dereferenced. An empty string counts as present and passes.
  ORV_ASSIGN(std::optional<std::string> text, optional_text(value, name));
  return std::move(*text);
}

Result<bool> flag(const json* value, std::string_view name, bool fallback) {
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) return wrong_type(name, "true or false");
  return value->get<bool>();
}

Result<double> number(const json* value, std::string_view name, double fallback, double low,
                      double high) {
  if (value == nullptr) return fallback;
  if (!value->is_number()) return wrong_type(name, "a number");
  const double n = value->get<double>();
  // Both bounds are inclusive. NaN compares false with either bound, so without the isfinite test
  // it would get through. The fallback above is returned without a range check, so callers must
  // pass one that fits.
  if (!std::isfinite(n) || n < low || n > high) return out_of_range(name);
  return n;
}

Result<WindowSpec> window_spec(const json& o, std::string_view default_title) {
  WindowSpec spec;
  ORV_ASSIGN(spec.label, required_text(own_value(o, "label"), "label"));
  ORV_ASSIGN(std::optional<std::string> url, optional_text(own_value(o, "url"), "url"));
  // Only an absent or null url becomes index.html; an empty string stays empty.
  spec.url = url.value_or("index.html");
  ORV_ASSIGN(std::optional<std::string> title, optional_text(own_value(o, "title"), "title"));
  spec.title = title ? std::move(*title) : std::string(default_title);
  ORV_ASSIGN(double width, number(own_value(o, "width"), "width", 900, 1, kMaxWindowSide));
  ORV_ASSIGN(double height, number(own_value(o, "height"), "height", 700, 1, kMaxWindowSide));
  ORV_ASSIGN(double min_width, number(own_value(o, "minWidth"), "minWidth", 0, 0, kMaxWindowSide));
  ORV_ASSIGN(double min_height,
             number(own_value(o, "minHeight"), "minHeight", 0, 0, kMaxWindowSide));
  // The casts drop the fraction, so 900.7 becomes 900. The range checks above keep each value
  // between 0 and 16384; casting a double that does not fit an int would be undefined.
  spec.width = static_cast<int>(width);
  spec.height = static_cast<int>(height);
  spec.min_width = static_cast<int>(min_width);
  spec.min_height = static_cast<int>(min_height);
  ORV_ASSIGN(spec.decorations, flag(own_value(o, "decorations"), "decorations", true));
  ORV_ASSIGN(spec.center, flag(own_value(o, "center"), "center", false));
  return spec;
}

// The dialogs read only strings, flags and filters; anything else in their places is refused
// here so the dialog code sees the types it expects.
Status check_dialog_options(const json& o) {
  // The readers run only for their type checks and their values are dropped; decode passes on the
  // JSON itself.
  for (const char* key : {"title", "defaultPath", "message", "kind", "okLabel", "cancelLabel"}) {
    ORV_TRY(optional_text(own_value(o, key), key));
  }
  for (const char* key : {"multiple", "directory"}) ORV_TRY(flag(own_value(o, key), key, false));
  const json* filters = own_value(o, "filters");
  if (filters == nullptr) return {};
  if (!filters->is_array()) return wrong_type("filters", "a list");
  for (const json& filter : *filters) {
    if (!filter.is_object()) return wrong_type("filters", "a list of filters");
    ORV_TRY(optional_text(own_value(filter, "name"), "filters.name"));
    const json* extensions = own_value(filter, "extensions");
    if (extensions == nullptr) continue;
    if (!extensions->is_array()) return wrong_type("filters.extensions", "a list");
    // A null entry in the list is refused, whereas a null `extensions` or `name` counts as absent.
    for (const json& extension : *extensions) {
      if (!extension.is_string()) return wrong_type("filters.extensions", "a list of strings");
    }
  }
  return {};
}

// Options sent as `options`, or the arguments themselves.
Result<const json*> options_of(const json& args) {
  const json* options = main_value(args, "options");
  // The result points into args or at args itself, so args must outlive its use.
  if (options == nullptr) return &args;
  if (!options->is_object()) return wrong_type("options", "an object");
  return options;
}

Result<ShellArgs> decode(std::string_view key, const json& args, std::string_view default_title) {
  // Looking up a key in a list or a number finds nothing, so without this check such a call would
  // pass as one that left out all its arguments.
  if (!args.is_object()) return wrong_type("arguments", "an object");
  ShellArgs out;
  if (key == "plugin:window|close" || key == "plugin:window|show" ||
      key == "plugin:window|unminimize" || key == "plugin:window|set_focus") {
    // No fallback to `value` here: without a label the call means the caller's own window.
    ORV_ASSIGN(out.label, optional_text(own_value(args, "label"), "label"));
  } else if (key == "plugin:window|set_fullscreen") {
    ORV_ASSIGN(out.flag, flag(main_value(args, "fullscreen"), "fullscreen", false));
  } else if (key == "plugin:window|set_decorations") {
    ORV_ASSIGN(out.flag, flag(main_value(args, "decorations"), "decorations", true));
  } else if (key == "plugin:window|set_title") {
    ORV_ASSIGN(out.text, required_text(main_value(args, "title"), "title"));
  } else if (key == "plugin:window|start_resize_dragging") {
    ORV_ASSIGN(out.text, required_text(main_value(args, "direction"), "direction"));
    if (std::find(kEdges.begin(), kEdges.end(), out.text) == kEdges.end()) {
      return out_of_range("direction");
    }
  } else if (key == "plugin:webview|set_webview_zoom") {
    const json* factor = main_value(args, "scaleFactor");
    // number would turn an absent factor into its fallback of 1, so absence has to be caught
    // first.
    if (factor == nullptr) return Error{std::string("Missing argument scaleFactor")};
    ORV_ASSIGN(out.zoom, number(factor, "scaleFactor", 1, 0, 10));
    // The lower bound of number lets 0 through, but a zoom must be above it.
    if (out.zoom <= 0) return out_of_range("scaleFactor");
  } else if (key == "plugin:webview|create_webview_window") {
    ORV_ASSIGN(const json* options, options_of(args));
    ORV_ASSIGN(out.window, window_spec(*options, default_title));
  } else if (key.starts_with("plugin:dialog|")) {
    ORV_ASSIGN(const json* options, options_of(args));
    ORV_TRY(check_dialog_options(*options));
    out.options = *options;
  } else if (key == "plugin:fs|read_file") {
    ORV_ASSIGN(out.text, required_text(main_value(args, "path"), "path"));
  } else if (key == "plugin:app|trace") {
    ORV_ASSIGN(out.text, required_text(main_value(args, "line"), "line"));
  }
  // A key that matched no branch also ends here, with default values and no error.
  // ShellOps::handle decides whether such a command exists.
  return out;
}

}  // namespace

Result<ShellArgs> decode_shell_args(std::string_view key, const json& args,
                                    std::string_view default_title) {
  try {
    return decode(key, args, default_title);
  } catch (const std::exception& e) {
    // Every read above checks its type first; this only keeps a missed case from ending the
    // process.
    return Error{fmt::format("Invalid arguments: {}", e.what())};
  }
}

}  // namespace orvelle::platform
