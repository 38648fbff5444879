/*
 * Checks how daily notes get their titles, dates, bodies and paths, using real files in temporary
 * vaults. The table tests cover title formats and date texts without touching a vault. The others
 * call create_daily_note and then read the folder, since the command must create a day's note
 * once, return it untouched afterwards, and leave nothing behind when it refuses. File names come
 * from the date alone, while titles follow the chosen format.
 */
#include "daily/daily_note.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vault/frontmatter.h"
#include "vault/temp_vault.h"

namespace orvelle::daily {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

// Passed as the current day in every request, so no result depends on the clock.
constexpr base::CivilDate kMarch5{2025, 3, 5};

struct TitleCase {
  const char* format;
  const char* language;
  base::CivilDate date;
  const char* title;
};

class DailyTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DailyTitle, FollowsTheFormat) {
  const TitleCase& c = GetParam();
  // The message names the format and language, because several rows share the same date.
  EXPECT_EQ(daily_title(c.date, c.format, c.language), c.title) << c.format << " " << c.language;
}

// "us", "eu", "long" and "iso" ignore the language. Any other format, such as "US" or an empty
// one, is treated as localized. "long" writes the day without a leading zero, localized titles pad
// it to two digits, and a year below 1000 is padded to four, so 987 gives 0987.
INSTANTIATE_TEST_SUITE_P(
    Formats, DailyTitle,
    ::testing::Values(TitleCase{"us", "de-DE", kMarch5, "03/05/2025"},
                      TitleCase{"eu", "de-DE", kMarch5, "05/03/2025"},
                      TitleCase{"long", "de-DE", kMarch5, "March 5, 2025"},
                      TitleCase{"iso", "de-DE", kMarch5, "2025-03-05"},
                      TitleCase{"localized", "en-US", kMarch5, "March 05, 2025"},
                      TitleCase{"localized", "de-DE", kMarch5, "März 05, 2025"},
                      TitleCase{"localized", "ru-RU", {2025, 1, 5}, "января 05, 2025"},
                      TitleCase{"localized", "fr", {2025, 12, 25}, "décembre 25, 2025"},
                      TitleCase{"localized", "ja", {2025, 11, 1}, "11月 01, 2025"},
                      TitleCase{"US", "de-DE", kMarch5, "März 05, 2025"},
                      TitleCase{"", "pt-BR", {2025, 1, 9}, "janeiro 09, 2025"},
                      TitleCase{"long", "en", {987, 7, 4}, "July 4, 0987"}));

struct DateCase {
  const char* text;
  bool valid;
};

class DateText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateText, ParsesCalendarDatesOnly) {
  auto parsed = parse_date_text(GetParam().text);
  ASSERT_EQ(parsed.ok(), GetParam().valid) << GetParam().text;
  if (parsed.ok()) {
    // Turning the date back into text must give the input again, which shows that no part was
    // shifted or swapped.
    EXPECT_EQ(date_text(*parsed), GetParam().text);
  } else {
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(parsed.error().rfind("Invalid date: ", 0), 0u) << parsed.error();
  }
}

// February 29 is valid in 2024 but not in 2025, so the day is checked against the year as well as
// the month. Trailing characters and a missing day are refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, DateText,
    ::testing::Values(DateCase{"2025-03-05", true}, DateCase{"2024-02-29", true},
                      DateCase{"2025-02-29", false}, DateCase{"2025-02-30", false},
                      DateCase{"30.03.2025", false}, DateCase{"2025-13-01", false},
                      DateCase{"2025-00-10", false}, DateCase{"2025-03-05x", false},
                      DateCase{"2025-03", false}, DateCase{"", false}));

class DailyNoteTest : public ::testing::Test {
 protected:
  // Without a date the request means the current day, March 5.
  DailyNoteRequest request(std::optional<std::string> date = std::nullopt,
                           std::string format = "iso") const {
    return DailyNoteRequest{vault_.root(), std::move(date), std::move(format), "en-US", kMarch5};
  }
  // The name uses the ISO date whatever the title format is, so changing the format cannot lead to
  // a second note for the same day.
  fs::path note_path(std::string_view date = "2025-03-05") const {
    return vault_.root() / "Daily" / (std::string(date) + ".md");
  }
  void set_template(std::string_view text) const {
    vault_.write(".orvelle/daily-template.md", text);
  }

  TempVault vault_;
};

TEST_F(DailyNoteTest, CreatesTheNoteOnceAndReturnsItUnchangedAfterwards) {
  auto first = create_daily_note(request(std::nullopt, "us"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->path, note_path().string());
  EXPECT_EQ(first->relative_path, "Daily/2025-03-05.md");
  EXPECT_EQ(first->meta.title, "03/05/2025");
  EXPECT_EQ(first->meta.tags, std::vector<std::string>{"daily"});
  EXPECT_EQ(first->preview, "");
  const std::string text = TempVault::read(note_path());
  // With no template the file ends in the closing line of the frontmatter followed by one empty
  // line.
  EXPECT_EQ(text.substr(text.size() - 5), "---\n\n") << "frontmatter then a single line break";
  auto parsed = vault::parse_note(text, "2025-03-05.md");
  // The returned id must be the one in the file, not one made up for the answer.
  EXPECT_EQ(parsed.meta.id, first->meta.id);
  EXPECT_EQ(parsed.meta.title, "03/05/2025");
  EXPECT_EQ(TempVault::temporary_files(note_path().parent_path()), 0);

  // The format and the template change; the day's note does not.
  set_template("# {{title}}\n");
  // A missing date and the current day written out must both find the same note.
  for (auto date : {std::optional<std::string>(), std::optional<std::string>("2025-03-05")}) {
    auto again = create_daily_note(request(date, "long"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->meta.id, first->meta.id);
    EXPECT_EQ(again->meta.title, "03/05/2025");
  }
  // Byte for byte the first text: neither the new title format nor the template was applied.
  EXPECT_EQ(TempVault::read(note_path()), text);
}

TEST_F(DailyNoteTest, ExistingNoteCarriesTheReadersPreview) {
  vault_.write("Daily/2025-03-05.md", "---\ntitle: Day\n---\nSome words of the day\n");
  auto item = create_daily_note(request());
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(item->meta.title, "Day");
  EXPECT_NE(item->preview.find("Some words"), std::string::npos) << item->preview;
}

struct TemplateBodyCase {
  const char* template_text;  // nullptr: no template file
  const char* body;
};

class DailyNoteBody : public DailyNoteTest,
                      public ::testing::WithParamInterface<TemplateBodyCase> {};

TEST_P(DailyNoteBody, ComesFromTheEnabledTemplate) {
  if (GetParam().template_text != nullptr) set_template(GetParam().template_text);
  auto item = create_daily_note(request(std::string("2025-03-06"), "eu"));
  ASSERT_TRUE(item.ok()) << item.error();
  const std::string text = TempVault::read(note_path("2025-03-06"));
  // Rebuilds the frontmatter from the returned data. The file must start with exactly this text,
  // and what follows it is the body to compare.
  const std::string fresh = vault::write_fresh_frontmatter(item->meta);
  ASSERT_EQ(text.substr(0, fresh.size()), fresh);
  EXPECT_EQ(text.substr(fresh.size()), GetParam().body);
}

// A missing or disabled template gives one line break, but an empty template counts as enabled and
// gives an empty body. Placeholders are replaced wherever they occur, yet only in lower case and
// without inner spaces. The template's own frontmatter is left out of the note.
INSTANTIATE_TEST_SUITE_P(
    Templates, DailyNoteBody,
    ::testing::Values(
        TemplateBodyCase{nullptr, "\n"},
        TemplateBodyCase{"---\norvelle_daily_template_enabled: false\n---\n# {{title}}\n", "\n"},
        TemplateBodyCase{"", ""},
        TemplateBodyCase{"# {{title}}\n{{date}} and {{date}}; {{Date}} {{ date }}\n",
                         "# 06/03/2025\n2025-03-06 and 2025-03-06; {{Date}} {{ date }}\n"},
        TemplateBodyCase{"---\ntitle: x\n---\n# {{title}}", "# 06/03/2025"},
        TemplateBodyCase{"\xEF\xBB\xBF{{title}}|{{date}}", "06/03/2025|2025-03-06"}));

TEST_F(DailyNoteTest, UnreadableTemplateOnlyStopsNewNotes) {
  vault_.write("Daily/2025-03-05.md", "# Existing\n");
  set_template("\xff\xfe not text");
  // The existing note is returned without needing the template, so a broken template does not lock
  // users out of notes they have.
  EXPECT_TRUE(create_daily_note(request()).ok());
  auto fresh = create_daily_note(request(std::string("2025-03-07")));
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), "Daily template must be UTF-8 text");
  // The template is refused before the note appears, so a later try is not met by a half-made
  // file.
  EXPECT_FALSE(fs::exists(note_path("2025-03-07")));
  EXPECT_EQ(TempVault::temporary_files(vault_.root() / "Daily"), 0);
}

TEST_F(DailyNoteTest, RefusesWhatIsNoDailyNoteFolderOrFile) {
  // Each case needs a different thing in place of the Daily folder, so these two get vaults of
  // their own.
  TempVault file_vault;
  file_vault.write("Daily", "a file");
  auto refused =
      create_daily_note(DailyNoteRequest{file_vault.root(), std::nullopt, "iso", "en", kMarch5});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Vault destination is not a directory");

  TempVault linked_vault;
  fs::create_directories(linked_vault.outside());
  fs::create_directory_symlink(linked_vault.outside(), linked_vault.root() / "Daily");
  auto outside =
      create_daily_note(DailyNoteRequest{linked_vault.root(), std::nullopt, "iso", "en", kMarch5});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Path must stay inside the active vault");
  // An empty target folder shows that nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(linked_vault.outside()));

  vault_.mkdir("Daily/2025-03-05.md");
  auto folder = create_daily_note(request());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Note path must point to a Markdown file");

  vault_.write("elsewhere.md", "# Elsewhere\n");
  // The link's target lies inside the vault and is a proper note, so it is refused for being a
  // link, not for where it leads.
  fs::create_symlink(vault_.root() / "elsewhere.md", note_path("2025-03-08"));
  auto link = create_daily_note(request(std::string("2025-03-08")));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "Daily note destination is a symlink");

  auto bad_date = create_daily_note(request(std::string("2025-02-30")));
  ASSERT_FALSE(bad_date.ok());
  EXPECT_EQ(bad_date.error().rfind("Invalid date: ", 0), 0u);
}

}  // namespace
}  // namespace orvelle::daily
