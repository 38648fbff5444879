// A pass that skips the notes whose kept link names match none of its rules must plan exactly
// what reading every note plans, over every link form the rewrite handles.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "vault/link_paths.h"
#include "vault/link_rewrite.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/note_rename.h"
#include "vault/temp_vault.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

struct Target {
  std::string folder;  // vault-relative, empty at the root
  std::string stem;
  std::string title;
};

const char* const kFolders[] = {"", "Work", "Work/Deep", "Ünï Folder"};

const Target kHubNames[] = {
    {"", "Plan", "Plan"},
    {"", "plan b", "Plan B"},
    {"", "Ärger", "Ärger"},
    {"", "Straße", "Strasse Title"},
    {"", "Café Notes", "Café Notes"},
    {"", "日本語ノート", "日本語ノート"},
    {"", "a.b", "A dot B"},
    {"", "Meeting 2024-01-01", "Meeting"},
    {"", "x%41y", "x%41y"},
    {"", "Ω Omega", "ω omega"},
    {"", "Read (me)", "Read me"},
};

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string every_byte_encoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("%{:02X}", c);
  return out;
}

std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// One link from a note in `from` to `to`, in the form numbered `form`.
std::string link_to(const Target& to, std::string_view from, int form) {
  const std::string rel = relative_folder_prefix(from, to.folder);
  const std::string encoded = encode_link_path(to.stem, AngleBrackets::No);
  std::string backslashed = joined(to.folder, to.stem);
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  switch (form) {
    case 0:
      return fmt::format("[[{}]]", to.stem);
    case 1:
      return fmt::format("[[{}]]", ascii_upper(to.stem));
    case 2:
      return fmt::format("[[{}|{}]]", to_unicode_lower(to.stem), to.title);
    case 3:
      return fmt::format("[[{}#Heading|alias]]", to.stem);
    case 4:
      return fmt::format("[[{}]]", to.title);
    case 5:
      return fmt::format("[[{}]]", joined(to.folder, to.stem));
    case 6:
      return fmt::format("[[{}]]", backslashed);
    case 7:
      return fmt::format("[[{}.md]]", to.stem);
    case 8:
      return fmt::format("[[{}\\|{}]]", to.stem, to.title);
    case 9:
      return fmt::format("[{}]({}{}.md)", to.title, rel, encoded);
    case 10:
      return fmt::format("[x](<{}{}.md>)", rel, to.stem);
    case 11:
      return fmt::format("[x](/{}.md#part)",
                         encode_link_path(joined(to.folder, to.stem), AngleBrackets::No));
    case 12:
      return fmt::format("[x]({}.md)", encoded);
    case 13:
      return fmt::format("[x](./{}{}.md)", rel, every_byte_encoded(to.stem));
    case 14:
      return fmt::format("`[[{}]]`", to.stem);
    case 15:
      return fmt::format("\n```\n[[{}]]\n```\n", to.stem);
    case 16:
      return fmt::format("[{}]({}{}.MD \"t\")", to.title, rel, encoded);
    case 17:
      return fmt::format("[[{}^block]]", ascii_upper(to.title));
    default:
      return fmt::format("[x]({}{}.md)", rel, every_byte_encoded(to.stem));
  }
}
constexpr int kForms = 19;

// The time the passes look at the notes: an hour on, every note the test wrote has settled,
// however long a loaded machine takes to run it (ten seconds did not always do).
constexpr int64_t kSettledLater = 3600;

struct Fixture {
  TempVault vault;
  std::vector<Target> notes;
};

// About 120 notes in four folders, each with a frontmatter title and a few links of random
// forms to random notes, some in its frontmatter.
void fill(Fixture& f, uint32_t seed) {
  std::mt19937 random(seed);
  for (const char* folder : kFolders) {
    for (const Target& name : kHubNames) {
      if (random() % 3 == 0) continue;
      f.notes.push_back(Target{folder, name.stem, name.title});
    }
  }
  for (int i = 0; i < 40; ++i) {
    f.notes.push_back(
        Target{kFolders[random() % 4], fmt::format("Note {}", i), fmt::format("Note {}", i)});
  }
  for (const Target& note : f.notes) {
    std::string text =
        fmt::format("---\ntitle: \"{}\"\nrelated: \"{}\"\n---\n# {}\n\n", note.title,
                    link_to(f.notes[random() % f.notes.size()], note.folder, 0), note.title);
    const int links = static_cast<int>(random() % 6);
    for (int l = 0; l < links; ++l) {
      const Target& to = f.notes[random() % f.notes.size()];
      text += fmt::format("Line {} {} end.\n", l,
                          link_to(to, note.folder, static_cast<int>(random() % kForms)));
    }
    f.vault.write(joined(note.folder, note.stem) + ".md", text);
  }
}

// The notes a plan rewrites, then their texts before and after.
std::vector<std::string> planned(const LinkRewritePlan& plan) {
  std::vector<std::string> out;
  for (const PlannedRewrite& note : plan.notes) out.push_back(note.path.string());
  for (const PlannedRewrite& note : plan.notes) {
    out.push_back(note.old_raw);
    out.push_back(note.new_raw);
  }
  return out;
}

// The rules of renaming `note` to `new_title`, as a rename works them out.
std::vector<RenameRule> rename_rules(const Fixture& f, const Target& note,
                                     const std::string& new_title, const NoteFiles& walked,
                                     bool by_title) {
  const std::filesystem::path old_path = f.vault.root() / (joined(note.folder, note.stem) + ".md");
  const std::filesystem::path new_path =
      old_path.parent_path() / (note_file_stem(new_title) + ".md");
  // Its stems are counted once the file has its new name, as the rename counts them.
  std::vector<std::filesystem::path> after = walked.paths;
  std::replace(after.begin(), after.end(), old_path, new_path);
  return {note_rename_rule(f.vault.root(), old_path, new_path, by_title ? note.title : note.stem,
                           new_title, count_note_stems(after))};
}

TEST(LinkNames, SkippingNotesThatNameNoRulePlansWhatReadingEveryNotePlans) {
  const base::Instant later{base::now().seconds + kSettledLater, 0};
  const char* const new_titles[] = {"Renamed", "Plan", "Ärger Neu", "日本語 2", "a.b"};
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    Fixture f;
    fill(f, seed);
    const NoteFiles walked = walk_vault_notes_stamped(f.vault.root());
    // Every note's names learnt by a pass that matches nothing.
    NoteListCache known;
    (void)plan_link_rewrite(
        f.vault.root(), walked, later,
        {RenameRule{"Nowhere", "Elsewhere", "Nowhere", "Elsewhere", true, true}}, {}, std::nullopt,
        known);
    ASSERT_EQ(known.link_notes_size(), walked.paths.size());
    const size_t learnt_reads = known.reads();

    std::mt19937 random(seed * 7919);
    size_t skipped = 0;
    size_t rewritten = 0;
    for (size_t n = 0; n < f.notes.size(); ++n) {
      const Target& note = f.notes[n];
      for (bool by_title : {false, true}) {
        const std::string new_title = new_titles[random() % std::size(new_titles)];
        std::vector<RenameRule> rules = rename_rules(f, note, new_title, walked, by_title);
        NoteListCache fresh;
        const size_t before = known.reads();
        const LinkRewritePlan full =
            plan_link_rewrite(f.vault.root(), walked, later, rules, {}, std::nullopt, fresh);
        const LinkRewritePlan filtered =
            plan_link_rewrite(f.vault.root(), walked, later, rules, {}, std::nullopt, known);
        ASSERT_EQ(planned(filtered), planned(full))
            << "seed " << seed << " renaming " << joined(note.folder, note.stem) << " to "
            << new_title;
        EXPECT_EQ(fresh.reads(), walked.paths.size());
        skipped += walked.paths.size() - (known.reads() - before);
        rewritten += full.notes.size();
      }
    }
    // A folder's notes moving to another folder: several rules, the moved notes re-based.
    for (const char* from : kFolders) {
      std::vector<RenameRule> rules;
      std::vector<MovedNote> moved;
      for (const Target& note : f.notes) {
        if (note.folder != from) continue;
        const std::string to = joined("Moved", note.folder);
        rules.push_back(RenameRule{joined(note.folder, note.stem), joined(to, note.stem), note.stem,
                                   note.stem, false, true});
        moved.push_back(
            MovedNote{f.vault.root() / (joined(note.folder, note.stem) + ".md"), "Elsewhere"});
      }
      NoteListCache fresh;
      ASSERT_EQ(planned(plan_link_rewrite(f.vault.root(), walked, later, rules, moved, std::nullopt,
                                          known)),
                planned(plan_link_rewrite(f.vault.root(), walked, later, rules, moved, std::nullopt,
                                          fresh)))
          << "seed " << seed << " moving " << from;
    }
    EXPECT_EQ(learnt_reads, walked.paths.size());
    // The fixture has notes that link and notes that do not: both kinds of pass were tried.
    EXPECT_GT(skipped, 0u) << seed;
    EXPECT_GT(rewritten, 0u) << seed;
  }
}

TEST(LinkNames, AChangedNoteIsReadAgainAndOnlyKeptOnceSettled) {
  TempVault vault;
  const auto a = vault.write("a.md", "[[Old]]\n");
  const auto b = vault.write("b.md", "nothing\n");
  const RenameRule rule{"Old", "New", "Old", "New", true, true};
  const base::Instant later{base::now().seconds + kSettledLater, 0};
  NoteListCache cache;
  // Walked just now: not settled, so nothing is kept and the next pass reads both again.
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), base::now(), {rule},
                          {}, std::nullopt, cache);
  EXPECT_EQ(cache.link_notes_size(), 0u);
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), later, {rule}, {},
                          std::nullopt, cache);
  EXPECT_EQ(cache.link_notes_size(), 2u);
  EXPECT_EQ(cache.reads(), 4u);

  // b now links to Old: its stamp changed, so it is read and planned.
  vault.write("b.md", "now [x](Old.md) and more\n");
  const LinkRewritePlan plan = plan_link_rewrite(
      vault.root(), walk_vault_notes_stamped(vault.root()), later, {rule}, {}, std::nullopt, cache);
  ASSERT_EQ(plan.notes.size(), 2u);
  for (const PlannedRewrite& note : plan.notes) {
    EXPECT_EQ(note.new_raw, note.path == a ? "[[New]]\n" : "now [x](New.md) and more\n");
  }

  // A rule neither names: nothing is read; forgetting a note has it read again.
  const RenameRule other{"Else", "Other", "Else", "Other", true, true};
  const size_t reads = cache.reads();
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), later, {other}, {},
                          std::nullopt, cache);
  EXPECT_EQ(cache.reads(), reads);
  cache.forget({a});
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), later, {other}, {},
                          std::nullopt, cache);
  EXPECT_EQ(cache.reads(), reads + 1);
  (void)b;
}

// A catalogue whose clock runs ahead, so every note written by the test has settled, and
// which fills link names behind whole-vault listings at once.
std::unique_ptr<NoteListCache> filling_catalogue(base::Instant at) {
  auto cache = std::make_unique<NoteListCache>([at] { return at; });
  cache->fill_link_names_later(true, std::chrono::milliseconds(0));
  return cache;
}

TEST(LinkNames, NamesLearntBehindAListingLetARenameReadOnlyWhatAPassWouldHaveLearnt) {
  const base::Instant later{base::now().seconds + kSettledLater, 0};
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Fixture f;
    fill(f, seed);
    const NoteFiles walked = walk_vault_notes_stamped(f.vault.root());
    std::unique_ptr<NoteListCache> filled = filling_catalogue(later);
    if (seed % 2 == 0) {
      // Rows held from before, without names: the fill finds the notes it lacks by a walk.
      filled->fill_link_names_later(false);
      ASSERT_TRUE(filled->answer(f.vault.root(), std::nullopt).ok());
      ASSERT_EQ(filled->link_notes_size(), 0u);
      filled->fill_link_names_later(true, std::chrono::milliseconds(0));
    }
    ASSERT_TRUE(filled->answer(f.vault.root(), std::nullopt).ok());
    filled->wait_for_link_fill();
    ASSERT_EQ(filled->link_notes_size(), walked.paths.size()) << seed;
    // The same names learnt by a pass that matches nothing.
    NoteListCache learnt;
    (void)plan_link_rewrite(
        f.vault.root(), walked, later,
        {RenameRule{"Nowhere", "Elsewhere", "Nowhere", "Elsewhere", true, true}}, {}, std::nullopt,
        learnt);

    size_t skipped = 0;
    for (const Target& note : f.notes) {
      std::vector<RenameRule> rules = rename_rules(f, note, "Renamed", walked, true);
      NoteListCache fresh;
      const LinkRewritePlan full =
          plan_link_rewrite(f.vault.root(), walked, later, rules, {}, std::nullopt, fresh);
      const size_t filled_before = filled->reads();
      const size_t learnt_before = learnt.reads();
      ASSERT_EQ(planned(plan_link_rewrite(f.vault.root(), walked, later, rules, {}, std::nullopt,
                                          *filled)),
                planned(full))
          << "seed " << seed << " renaming " << joined(note.folder, note.stem);
      (void)plan_link_rewrite(f.vault.root(), walked, later, rules, {}, std::nullopt, learnt);
      EXPECT_EQ(filled->reads() - filled_before, learnt.reads() - learnt_before)
          << "seed " << seed << " renaming " << joined(note.folder, note.stem);
      skipped += walked.paths.size() - (filled->reads() - filled_before);
    }
    EXPECT_GT(skipped, 0u) << seed;
  }
}

TEST(LinkNames, ANoteChangedAfterTheFillIsReadAgain) {
  TempVault vault;
  const auto a = vault.write("a.md", "[[Old]]\n");
  const auto b = vault.write("b.md", "nothing\n");
  vault.write("c.md", "[[Other]] and [y](Else.md)\n");
  const RenameRule rule{"Old", "New", "Old", "New", true, true};
  const base::Instant later{base::now().seconds + kSettledLater, 0};
  std::unique_ptr<NoteListCache> cache = filling_catalogue(later);
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  ASSERT_EQ(cache->link_notes_size(), 3u);

  vault.write("b.md", "now [x](Old.md) and more\n");
  size_t reads = cache->reads();
  LinkRewritePlan plan = plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()),
                                           later, {rule}, {}, std::nullopt, *cache);
  // a names Old and b changed; c names neither and is not read.
  EXPECT_EQ(cache->reads() - reads, 2u);
  ASSERT_EQ(plan.notes.size(), 2u);

  // Changed again and listed: the fill learns b's new names, so a rule only c names reads c.
  vault.write("b.md", "now [x](Old.md) and more\n");
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  const RenameRule other{"Else", "Elsewhere", "Else", "Elsewhere", true, true};
  reads = cache->reads();
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), later, {other}, {},
                          std::nullopt, *cache);
  EXPECT_EQ(cache->reads() - reads, 1u);
  reads = cache->reads();
  plan = plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), later, {rule}, {},
                           std::nullopt, *cache);
  EXPECT_EQ(cache->reads() - reads, 2u);
  ASSERT_EQ(plan.notes.size(), 2u);
  for (const PlannedRewrite& note : plan.notes) {
    EXPECT_EQ(note.new_raw, note.path == a ? "[[New]]\n" : "now [x](New.md) and more\n");
  }
  (void)b;
}

TEST(LinkNames, TheTopOfTheListStartsNoFillTheWholeListDoes) {
  TempVault vault;
  vault.write("a.md", "[[Old]]\n");
  vault.write("b.md", "plain\n");
  std::unique_ptr<NoteListCache> cache =
      filling_catalogue({base::now().seconds + kSettledLater, 0});
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt, 1).ok());
  cache->wait_for_link_fill();
  EXPECT_EQ(cache->link_notes_size(), 0u);
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  EXPECT_EQ(cache->link_notes_size(), 2u);
  // Every note has its names: the next listings read nothing.
  const size_t reads = cache->reads();
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  (void)cache->titles(vault.root());
  cache->wait_for_link_fill();
  EXPECT_EQ(cache->reads(), reads);
}

TEST(LinkNames, ASwitchToAnotherVaultKeepsNoNamesOfTheOldOne) {
  TempVault first;
  TempVault second;
  for (int i = 0; i < 300; ++i) first.write(fmt::format("n{}.md", i), "[[Old]]\n");
  second.write("x.md", "[[Old]]\n");
  second.write("y.md", "plain\n");
  const base::Instant later{base::now().seconds + kSettledLater, 0};
  auto cache = std::make_unique<NoteListCache>([later] { return later; });
  cache->fill_link_names_later(true, std::chrono::milliseconds(300));
  ASSERT_TRUE(cache->answer(first.root(), std::nullopt).ok());
  // Before the first vault's fill begins: it stops, and keeps nothing.
  ASSERT_TRUE(cache->answer(second.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  // The next listing fills the second vault's names, and only those.
  ASSERT_TRUE(cache->answer(second.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  EXPECT_EQ(cache->link_notes_size(), 2u);
  const RenameRule rule{"Old", "New", "Old", "New", true, true};
  const size_t reads = cache->reads();
  const LinkRewritePlan plan =
      plan_link_rewrite(second.root(), walk_vault_notes_stamped(second.root()), later, {rule}, {},
                        std::nullopt, *cache);
  EXPECT_EQ(cache->reads() - reads, 1u);
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_EQ(plan.notes[0].new_raw, "[[New]]\n");
}

// Bytes the process's allocator has handed out and not had back.
size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(LinkNames, AFillWaitingBehindAListingHoldsLittleMorePerNoteThanItsPath) {
  TempVault vault;
  constexpr size_t kNotes = 8000;
  for (size_t i = 0; i < kNotes; ++i) {
    vault.write(
        fmt::format("Area {}/Project {}/Note {} about the quarterly review.md", i % 13, i % 7, i),
        "# Note\n\nSee [[Plan]].\n");
  }
  auto cache = std::make_unique<NoteListCache>([] {
    return base::Instant{base::now().seconds + kSettledLater, 0};
  });
  // The rows are held first, so that what the fill holds is all the listing leaves behind.
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  const size_t before = heap_in_use();
  // The fill waits for the listings to pause, holding the listing's notes meanwhile.
  cache->fill_link_names_later(true, std::chrono::minutes(1));
  ASSERT_TRUE(cache->answer(vault.root(), std::nullopt).ok());
  // Measured once the fill holds its own copy: while it makes it, the walk it copies and the
  // listing's next walk are both alive.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cache->link_fills_begun() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(cache->link_fills_begun(), 1u);
  const size_t holding = heap_in_use();
  // A path's text and its stamp take about 200 bytes here; held as filesystem paths, each
  // took about 650.
  EXPECT_LT(holding - before, kNotes * 350) << (holding - before) / kNotes << " bytes a note";
  // A listing of another vault stops the fill before it began.
  TempVault other;
  ASSERT_TRUE(cache->answer(other.root(), std::nullopt).ok());
  cache->wait_for_link_fill();
  EXPECT_EQ(cache->link_notes_size(), 0u);
}

}  // namespace
}  // namespace orvelle::vault
