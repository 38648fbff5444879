/*
 * Two tables and one plain test pin down how a locale tag or a language setting becomes an
 * interface code. The first table feeds raw tags to match_supported_language, which gives no value
 * when the language is not supported. The second adds the setting: an exact code is taken as it
 * stands, otherwise the system tag is matched, and English is the last resort. The registry test
 * fixes the list of codes those answers come from.
 */
#include "i18n/language_match.h"

#include <gtest/gtest.h>

#include "i18n/language_registry.h"

namespace orvelle::i18n {
namespace {

struct MatchRow {
  std::string_view tag;
  // Empty means the tag must match nothing, which is different from falling back to English; that
  // fallback belongs to resolve_language.
  std::optional<std::string_view> code;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace. The
// quotes keep blank tags such as "   " visible in a failure.
void PrintTo(const MatchRow& row, std::ostream* out) {
  *out << "'" << row.tag << "'";
}

class MatchSupportedLanguage : public ::testing::TestWithParam<MatchRow> {};

TEST_P(MatchSupportedLanguage, GivesTheRegistryCode) {
  const MatchRow& row = GetParam();
  std::optional<std::string> got = match_supported_language(row.tag);
  if (row.code) {
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << row.tag;
    EXPECT_EQ(*got, *row.code) << row.tag;
  } else {
    EXPECT_FALSE(got.has_value()) << row.tag << " gave " << got.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(
    SystemLocales, MatchSupportedLanguage,
    ::testing::Values(
        // valid: exact codes, region variants, encodings and modifiers
        MatchRow{"de", "de"}, MatchRow{"de-DE", "de"}, MatchRow{"de_DE.UTF-8", "de"},
        MatchRow{"de_DE@euro", "de"}, MatchRow{"de_AT.ISO-8859-1@euro", "de"},
        MatchRow{"  fr_CA  ", "fr"}, MatchRow{"en-GB", "en"}, MatchRow{"EN", "en"},
        MatchRow{"ru_RU.UTF-8", "ru"}, MatchRow{"nl_BE", "nl"}, MatchRow{"es-419", "es"},
        MatchRow{"it_CH", "it"},
        // Portuguese: Brazil only when a later subtag says so
        MatchRow{"pt", "pt-PT"}, MatchRow{"pt-BR", "pt-BR"}, MatchRow{"pt_BR.UTF-8", "pt-BR"},
        MatchRow{"PT-br", "pt-BR"}, MatchRow{"pt-AO", "pt-PT"}, MatchRow{"pt_PT", "pt-PT"},
        MatchRow{"pt-Latn-BR", "pt-BR"},
        // invalid: other languages, scripts that only look similar, empty and odd tags
        MatchRow{"zh-Hans-CN", std::nullopt}, MatchRow{"sr-Latn-RS", std::nullopt},
        MatchRow{"", std::nullopt}, MatchRow{"   ", std::nullopt}, MatchRow{"C", std::nullopt},
        MatchRow{"POSIX", std::nullopt}, MatchRow{".UTF-8", std::nullopt},
        MatchRow{"deu", std::nullopt}, MatchRow{"br", std::nullopt},
        MatchRow{"ptBR", std::nullopt}));

struct ResolveRow {
  std::string_view setting;
  // No value means there is no system tag at all, while "  " is a tag with nothing in it. Both
  // must end at "en".
  std::optional<std::string_view> system_tag;
  std::string_view language;
};

void PrintTo(const ResolveRow& row, std::ostream* out) {
  *out << "'" << row.setting << "' / '" << row.system_tag.value_or("(none)") << "'";
}

class ResolveLanguage : public ::testing::TestWithParam<ResolveRow> {};

TEST_P(ResolveLanguage, PicksTheSettingThenTheSystemThenEnglish) {
  const ResolveRow& row = GetParam();
  EXPECT_EQ(resolve_language(row.setting, row.system_tag), row.language)
      << "setting '" << row.setting << "', system '" << row.system_tag.value_or("(none)") << "'";
}

// The setting is compared more strictly than the system tag. "PT-br" as a tag matches pt-BR in the
// table above, but "pt-br" as a setting is no code, and with no system tag the result is "en".
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveLanguage,
    ::testing::Values(ResolveRow{"system", "de-DE", "de"}, ResolveRow{"system", "pt", "pt-PT"},
                      ResolveRow{"system", "pt_BR.UTF-8", "pt-BR"},
                      ResolveRow{"system", "zh-Hans-CN", "en"}, ResolveRow{"system", "  ", "en"},
                      ResolveRow{"system", std::nullopt, "en"}, ResolveRow{"system", "C", "en"},
                      // a code given exactly wins over the system
                      ResolveRow{"de", "fr_FR.UTF-8", "de"}, ResolveRow{"pt-BR", "pt", "pt-BR"},
                      // not a code byte for byte: treated like "system"
                      ResolveRow{"DE", "fr", "fr"}, ResolveRow{"pt-br", std::nullopt, "en"},
                      ResolveRow{"", "it_IT.UTF-8", "it"}, ResolveRow{"klingon", "ru", "ru"}));

TEST(LanguageRegistry, HasTheNineCodesInOrderAndNotSystem) {
  std::span<const std::string> codes = supported_language_codes();
  // std::span has no operator==, so the codes are copied into a vector. Comparing vectors also
  // checks length and order, so an extra "system" entry or a swapped pair fails.
  std::vector<std::string> got(codes.begin(), codes.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{"en", "ru", "nl", "de", "es", "fr", "it", "pt-PT", "pt-BR"}));
}

}  // namespace
}  // namespace orvelle::i18n
