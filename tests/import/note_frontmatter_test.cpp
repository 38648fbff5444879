// Frontmatter of foreign notes brought into the six keys, as exact texts.
#include "import/note_frontmatter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/temp_folder.h"
#include "vault/frontmatter.h"

namespace orvelle::imports {
namespace {

namespace fs = std::filesystem;

// One note before and after. The output is compared as a whole, so key order, quoting and blank
// lines count as much as the values.
struct FrontmatterCase {
  const char* name;
  const char* in;
  // May contain the word BIRTH where the file's creation time is expected; the test replaces it
  // before comparing.
  const char* out;
};

// 2024-01-02T03:04:05Z, the file's time in every case.
constexpr base::Instant kFileTime{1704164645, 0};

class Normalise : public ::testing::TestWithParam<FrontmatterCase> {};

TEST_P(Normalise, GivesTheSixKeys) {
  app::testing::TempFolder temp;
  // The name is part of the input: with neither a title key nor a first-level heading,
  // "Weekly_review.md" yields the title "Weekly review".
  fs::path file = temp.write("Weekly_review.md", GetParam().in);
  // The first entry is the access time and the second the modification time. They are set after
  // the write, which would otherwise leave the current time in "modified".
  struct timespec times[2] = {{kFileTime.seconds, 0}, {kFileTime.seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // A fixed id makes the output repeatable. It appears only in cases whose input has no id;
  // existing ones such as "abc" or "x" are kept.
  NoteFacts facts{file, [] { return std::string("11111111-2222-4333-8444-555555555555"); },
                  [] {
                    // The epoch works as a marker: no expected text holds a 1970 date, so a result
                    // that took its date from this callback would fail.
                    return base::Instant{0, 0};
                  }};
  // The keys are renamed in the text before it is normalised, so both steps are tested as one
  // chain. "alias" becomes "aliases", but a "tag" key stays in the result and its value is also
  // written under "tags".
  std::string text = rename_singular_keys(GetParam().in);
  std::string out = normalise_frontmatter(text, facts);
  // The file's birth time cannot be set; it stands in for "created" where no key gives one.
  std::string expected = GetParam().out;
  struct statx stx {};
  ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx), 0);
  // The mask tells which fields were really filled in. Some file systems keep no birth time, and
  // stx_btime must not be used then.
  if (stx.stx_mask & STATX_BTIME) {
    std::string born =
        vault::format_frontmatter_date(base::Instant{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec});
    // The loop ends because the inserted date does not contain the marker; 5 is the marker's
    // length. Texts without it pass through unchanged.
    for (size_t at; (at = expected.find("BIRTH")) != std::string::npos;)
      expected.replace(at, 5, born);
  } else {
    for (size_t at; (at = expected.find("BIRTH")) != std::string::npos;) {
      // With no birth time the expected "created" is the modification time, the same moment as
      // kFileTime.
      expected.replace(at, 5, "2024-01-02T03:04:05+00:00");
    }
  }
  EXPECT_EQ(out, expected);
}

// Keys already present keep their place and missing ones are added at the end. In
// singular_tag_and_dates the unreadable "created" is filled from "date" where it stands, while
// "modified" is taken from "lastmod" and appended. The alias cases differ: the last key moves into
// the slot of the removed "alias", so alias, id, title, tags, pinned, created, modified becomes
// modified, id, title, tags, pinned, created, and then "aliases" is appended. If "aliases" already
// exists, the value of "alias" is dropped. A tag of 2024 is quoted so that it stays a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, Normalise,
    ::testing::Values(
        FrontmatterCase{"no_frontmatter_title_from_heading", "# Plans\n\ntext\n",
                        "---\nid: 11111111-2222-4333-8444-555555555555\ntitle: Plans\ntags: []\n"
                        "pinned: false\ncreated: BIRTH\nmodified: 2024-01-02T03:04:05+00:00\n"
                        "---\n# Plans\n\ntext\n"},
        FrontmatterCase{
            "title_from_file_name", "\n\n## Section\nx\n",
            "---\nid: 11111111-2222-4333-8444-555555555555\ntitle: Weekly review\n"
            "tags: []\npinned: false\ncreated: BIRTH\n"
            "modified: 2024-01-02T03:04:05+00:00\n---\n# Weekly review\n\n## Section\nx\n"},
        FrontmatterCase{"quoted_tag_list",
                        "---\ntags: \"#alpha, beta, #Alpha\"\ncreated: 2023-05-01\n"
                        "modified: 2023-05-02\n---\nbody\n",
                        "---\ntags:\n- alpha\n- beta\ncreated: 2023-05-01T00:00:00+00:00\n"
                        "modified: 2023-05-02T00:00:00+00:00\n"
                        "id: 11111111-2222-4333-8444-555555555555\ntitle: Weekly review\n"
                        "pinned: false\n---\n# Weekly review\n\nbody\n"},
        FrontmatterCase{"singular_tag_and_dates",
                        "---\ntag: project\ndate: 2023-05-01\n"
                        "created: nonsense\nlastmod: 2023-06-01\n"
                        "id: abc\ntitle: Kept\npinned: true\n---\n# Kept\n",
                        "---\ntag: project\ndate: 2023-05-01\n"
                        "created: 2023-05-01T00:00:00+00:00\nlastmod: 2023-06-01\nid: abc\n"
                        "title: Kept\npinned: true\ntags:\n- project\n"
                        "modified: 2023-06-01T00:00:00+00:00\n---\n# Kept\n"},
        FrontmatterCase{"number_tags_and_nested_list_dropped",
                        "---\nid: x\ntitle: T\ntags:\n- 2024\n- travel\n- [a, b]\npinned: false\n"
                        "created: 2023-01-01\nmodified: 2023-01-01\n---\n# T\n",
                        "---\nid: x\ntitle: T\ntags:\n- '2024'\n- travel\npinned: false\n"
                        "created: 2023-01-01T00:00:00+00:00\nmodified: 2023-01-01T00:00:00+00:00\n"
                        "---\n# T\n"},
        FrontmatterCase{"alias_moves_to_the_end",
                        "---\nalias: Other\nid: x\ntitle: T\ntags: []\npinned: false\n"
                        "created: 2023-01-01T00:00:00+00:00\nmodified: 2023-01-01T00:00:00+00:00\n"
                        "---\n# T\n",
                        "---\nmodified: 2023-01-01T00:00:00+00:00\nid: x\ntitle: T\ntags: []\n"
                        "pinned: false\ncreated: 2023-01-01T00:00:00+00:00\naliases: Other\n"
                        "---\n# T\n"},
        FrontmatterCase{"plural_alias_wins",
                        "---\naliases: [A]\nalias: B\nid: x\ntitle: T\ntags: []\npinned: false\n"
                        "created: 2023-01-01T00:00:00+00:00\nmodified: 2023-01-01T00:00:00+00:00\n"
                        "---\n# T\n",
                        "---\naliases:\n- A\nmodified: 2023-01-01T00:00:00+00:00\nid: x\ntitle: T\n"
                        "tags: []\npinned: false\ncreated: 2023-01-01T00:00:00+00:00\n---\n# T\n"},
        FrontmatterCase{"already_composed_is_unchanged",
                        "---\nid: x\ntitle: T\ntags:\n- a\npinned: false\n"
                        "created: 2023-01-01T00:00:00+00:00\nmodified: 2023-01-01T00:00:00+00:00\n"
                        "---\n# T\n\nbody\n",
                        "---\nid: x\ntitle: T\ntags:\n- a\npinned: false\n"
                        "created: 2023-01-01T00:00:00+00:00\nmodified: 2023-01-01T00:00:00+00:00\n"
                        "---\n# T\n\nbody\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvelle::imports
