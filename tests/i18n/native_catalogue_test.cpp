/*
 * These tests cover looking up native labels by language and key, first on a small catalogue
 * parsed from fixture JSON and then on the catalogues built into the program. A lookup tries the
 * requested language, then English, then returns the key itself, so has_language is needed to tell
 * a real translation from a fallback. The last tests tie the embedded data to the language
 * registry and to the JSON files on disk, which they find through the ORVELLE_TEST_DATA
 * environment variable.
 */
#include "i18n/native_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "i18n/language_registry.h"

namespace orvelle::i18n {
namespace {

// "only.en" is absent from the German text on purpose, so asking for it in "de" shows the fallback
// for a single key, while "fr" shows it for a whole language.
const CatalogueSource kFixture[] = {
    {"en", R"({"native.show":"Show Orvelle","native.quit":"Quit","only.en":"English only"})"},
    {"de", R"({"native.show":"Orvelle anzeigen","native.quit":"Beenden"})"},
};

TEST(NativeCatalogue, FallsBackToEnglishThenToTheKey) {
  Result<NativeCatalogue> catalogue = NativeCatalogue::parse(kFixture);
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();
  EXPECT_EQ(catalogue->text("de", "native.show"), "Orvelle anzeigen");
  EXPECT_EQ(catalogue->text("en", "native.quit"), "Quit");
  EXPECT_EQ(catalogue->text("de", "only.en"), "English only");
  EXPECT_EQ(catalogue->text("fr", "native.show"), "Show Orvelle") << "no French catalogue";
  EXPECT_EQ(catalogue->text("de", "no.such.key"), "no.such.key");
  // An empty key follows the same last step as an unknown one and comes back as itself, an empty
  // string.
  EXPECT_EQ(catalogue->text("de", ""), "");
}

TEST(NativeCatalogue, RefusesATextThatIsNotAnObjectOfStrings) {
  // In order: an array at the top level, a number as value, null as value, an object cut off after
  // a comma, and no text at all. All give the same error message.
  for (std::string_view bad : {R"([])", R"({"a":1})", R"({"a":null})", R"({"a":"b",)", ""}) {
    const CatalogueSource sources[] = {{"en", bad}};
    Result<NativeCatalogue> catalogue = NativeCatalogue::parse(sources);
    ASSERT_FALSE(catalogue.ok()) << bad;
    EXPECT_EQ(catalogue.error(), "invalid bundled language catalog");
  }
}

// The "system" setting is resolved through the process environment. Both variables name German, so
// the result does not depend on which one is consulted first.
TEST(NativeText, FollowsTheSystemLanguageForTheSystemSetting) {
  ::setenv("LANGUAGE", "de_DE", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // Both texts are fetched while the German locale is set, so the "en" call also shows that an
  // explicit code beats the environment. The checks wait until the variables are removed, which
  // keeps them out of later tests.
  std::string shown = native_text("system", "native.show");
  std::string fixed = native_text("en", "native.show");
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  EXPECT_EQ(fixed, "Show Orvelle");
  EXPECT_EQ(shown, "Orvelle anzeigen");
}

// The texts the tray shows, straight from the interface's own catalogue files.
struct NativeRow {
  std::string_view code;
  std::string_view show;
  std::string_view quit;
};

void PrintTo(const NativeRow& row, std::ostream* out) {
  *out << row.code;
}

class EmbeddedNativeTexts : public ::testing::TestWithParam<NativeRow> {};

TEST_P(EmbeddedNativeTexts, AreTheTrayLabels) {
  const NativeRow& row = GetParam();
  const NativeCatalogue& catalogue = NativeCatalogue::embedded();
  // Checked before the labels, since a missing catalogue would otherwise answer in English and
  // show up only as a wrong translation.
  ASSERT_TRUE(catalogue.has_language(row.code))
      << "webui/src/lib/i18n/locales/" << row.code << ".json was not embedded";
  EXPECT_EQ(catalogue.text(row.code, "native.show"), row.show);
  EXPECT_EQ(catalogue.text(row.code, "native.quit"), row.quit);
}

INSTANTIATE_TEST_SUITE_P(NineLanguages, EmbeddedNativeTexts,
                         ::testing::Values(NativeRow{"en", "Show Orvelle", "Quit"},
                                           NativeRow{"ru", "Показать Orvelle", "Выйти"},
                                           NativeRow{"nl", "Orvelle tonen", "Afsluiten"},
                                           NativeRow{"de", "Orvelle anzeigen", "Beenden"},
                                           NativeRow{"es", "Mostrar Orvelle", "Salir"},
                                           NativeRow{"fr", "Afficher Orvelle", "Quitter"},
                                           NativeRow{"it", "Mostra Orvelle", "Esci"},
                                           NativeRow{"pt-PT", "Mostrar Orvelle", "Sair"},
                                           NativeRow{"pt-BR", "Mostrar Orvelle", "Sair"}),
                         [](const ::testing::TestParamInfo<NativeRow>& info) {
                           std::string name(info.param.code);
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "pt-PT" becomes "pt_PT".
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(EmbeddedCatalogues, AreExactlyTheRegistryLanguages) {
  // This covers one direction, that no embedded language is unknown to the registry. The other
  // comes from EmbeddedNativeTexts, which demands a catalogue for each of its nine codes.
  for (const CatalogueSource& source : embedded_catalogues()) {
    std::span<const std::string> codes = supported_language_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), source.code), codes.end())
        << source.code << " is no interface language";
  }
}

TEST(EmbeddedCatalogues, AreByteForByteTheInterfaceFiles) {
  const char* here = std::getenv("ORVELLE_TEST_DATA");
  ASSERT_NE(here, nullptr);
  std::filesystem::path locales =
      std::filesystem::path(here) / ".." / ".." / "webui" / "src" / "lib" / "i18n" / "locales";
  // Without this, an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(embedded_catalogues().empty());
  for (const CatalogueSource& source : embedded_catalogues()) {
    std::ifstream file(locales / (std::string(source.code) + ".json"), std::ios::binary);
    ASSERT_TRUE(file.good()) << source.code;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // The comparison sits inside EXPECT_TRUE, so a mismatch prints the language code and not two
    // whole JSON texts.
    EXPECT_TRUE(bytes.str() == source.json) << source.code << " differs from its file";
  }
}

}  // namespace
}  // namespace orvelle::i18n
