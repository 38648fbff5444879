/*
 * Compares the built-in month name table with the system's locale data and checks how a language
 * tag selects a row. Lookup goes by the language part of the tag and falls back to English names
 * when no row matches.
 */
#include "daily/month_names.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <string>

namespace orvelle::daily {
namespace {

// The table is a copy of the system's locale data; a drift in either shows here. Needs the
// locales of every row (Debian: locales-all).
TEST(MonthNames, MatchTheSystemLocaleData) {
  for (const MonthNameRow& row : month_name_rows()) {
    const std::string name = std::string(row.locale) + ".UTF-8";
    // Only the time category is loaded. A null result means the locale is not installed, which
    // fails the test instead of skipping the row.
    locale_t loc = ::newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    ASSERT_NE(loc, static_cast<locale_t>(nullptr)) << "locale " << name << " is not installed";
    for (int month = 0; month < 12; ++month) {
      // Relies on MON_1 to MON_12 being consecutive, so month 0 asks for January and month 11 for
      // December.
      EXPECT_EQ(row.months[month], ::nl_langinfo_l(MON_1 + month, loc))
          << row.code << " month " << month + 1;
    }
    ::freelocale(loc);
  }
}

struct JanuaryCase {
  const char* tag;
  const char* january;
};

class JanuaryRow : public ::testing::TestWithParam<JanuaryCase> {};

TEST_P(JanuaryRow, PicksTheLanguageFromTheTag) {
  EXPECT_EQ(month_names_for(GetParam().tag)[0], GetParam().january) << GetParam().tag;
}

// Either "-" or "_" ends the language, and script and region are ignored: "sr-Latn-RS" still gives
// the Cyrillic name. Matching is case-sensitive ("DE" falls back) and takes the whole code, so
// "fil" does not match the "fi" row.
INSTANTIATE_TEST_SUITE_P(
    Tags, JanuaryRow,
    ::testing::Values(JanuaryCase{"pt-BR", "janeiro"}, JanuaryCase{"zh-Hans-CN", "一月"},
                      JanuaryCase{"sr-Latn-RS", "јануар"}, JanuaryCase{"de", "Januar"},
                      JanuaryCase{"fil-PH", "January"}, JanuaryCase{"ru_RU.UTF-8", "января"},
                      JanuaryCase{"no", "januar"}, JanuaryCase{"nb-NO", "januar"},
                      JanuaryCase{"nn", "januar"}, JanuaryCase{"ca-ES", "de gener"},
                      JanuaryCase{"el", "Ιανουαρίου"}, JanuaryCase{"ja-JP", "1月"},
                      JanuaryCase{"ko", "1월"}, JanuaryCase{"vi", "Tháng 1"},
                      JanuaryCase{"tr", "Ocak"}, JanuaryCase{"DE", "January"},
                      JanuaryCase{"C", "January"}, JanuaryCase{"", "January"},
                      JanuaryCase{"en-US", "January"}, JanuaryCase{"xx-YY", "January"}));

TEST(MonthNames, EveryListedLanguageHasARow) {
  const std::string codes =
      "af ar be bg ca cs da de el es et fi fr he hi hr hu id is it ja ka ko lt lv mk nb no nl nn "
      "pl pt ro ru sk sl sq sr sv th tr uk vi zh";
  size_t rows = 0;
  // Two letters and a space make a stride of 3; the last code has no space after it.
  for (size_t pos = 0; pos < codes.size(); pos += 3) {
    const std::string code = codes.substr(pos, 2);
    // "January" is the fallback, so getting it here means the row is missing.
    EXPECT_NE(month_names_for(code)[0], "January") << code;
    ++rows;
  }
  // Equal counts also catch a row that was added to the table but not to this list.
  EXPECT_EQ(month_name_rows().size(), rows);
}

}  // namespace
}  // namespace orvelle::daily
