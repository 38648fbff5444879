#pragma once
// Notebook names sort the way people number things: "Notebook 2" before "notebook 10".

#include <compare>
#include <string_view>

namespace orvelle::vault {

// Compares two names by their lower-case forms, reading runs of ASCII digits as numbers; equal
// numbers with more leading zeros sort after fewer ("a1" < "a01"), and names differing only in
// letter case are equal.
std::weak_ordering natural_compare(std::string_view a, std::string_view b);

}  // namespace orvelle::vault
