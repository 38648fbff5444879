// The whole-vault note list, titles and tag counts take the kept walk of the vault while its
// watch has heard of no change, and listings that meet share one walk; every answer stays the
// one a fresh read gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "records/json_write.h"
#include "temp_vault.h"
#include "vault/frontmatter.h"
#include "vault/note_head.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/note_rows.h"
#include "vault/tag_count.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

// Every file looks long settled, so unchanged rows are always taken from the catalogue.
base::Instant walk_clock() {
  return base::Instant{base::now().seconds + 3600, 0};
}

std::string walk_note(std::string_view title, std::string_view tags, std::string_view body) {
  return "---\ntitle: " + std::string(title) + "\ntags: [" + std::string(tags) +
         "]\nmodified: 2024-01-0" + std::to_string(1 + body.size() % 9) + "\n---\n" +
         std::string(body);
}

// The three whole-vault listings of a catalogue, or of a fresh read.
struct Listings {
  std::string notes;
  std::vector<records::NoteTitleItem> titles;
  std::vector<TagCount> tags;
};

Listings listed(NoteListCache& catalogue, const fs::path& vault) {
  Listings out;
  auto notes = catalogue.answer(vault, std::nullopt);
  EXPECT_TRUE(notes.ok()) << notes.error();
  if (notes.ok()) out.notes = *notes;
  out.titles = catalogue.titles(vault);
  out.tags = catalogue.tags(vault);
  return out;
}

Listings read_afresh(const fs::path& vault) {
  Listings out;
  auto rows = scan_notes(vault, std::nullopt);
  EXPECT_TRUE(rows.ok()) << rows.error();
  if (rows.ok()) out.notes = records::to_compact(*rows);
  for (const fs::path& note : walk_vault_notes(vault)) {
    std::optional<std::string> title;
    if (auto head = read_note_head(note); head.ok()) title = frontmatter_title(*head);
    out.titles.push_back(
        {title ? *title : path_text(note.stem()), relative_path_text(note, vault)});
  }
  out.tags = get_all_tags(vault);
  return out;
}

void expect_same(const Listings& got, const Listings& want, std::string_view step) {
  EXPECT_EQ(got.notes, want.notes) << step;
  EXPECT_TRUE(got.titles == want.titles) << step;
  EXPECT_EQ(got.tags, want.tags) << step;
}

// Waits for `done`, five seconds at most: a listing that never comes must not hang the test.
bool within_seconds(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string text_or_failed(const Result<std::string>& text) {
  return text.ok() ? *text : "failed: " + text.error();
}

void write_walk_vault(const TempVault& vault, int notes) {
  for (int i = 0; i < notes; ++i) {
    const std::string n = std::to_string(i);
    vault.write("F" + std::to_string(i % 4) + (i % 3 == 0 ? "/Sub" : "") + "/n" + n + ".md",
                i % 5 == 0 ? "no frontmatter " + n
                           : walk_note("Note " + n, "t" + std::to_string(i % 3) + ", all", n));
  }
  // Counted for the tags, never listed; the trash counts for neither.
  vault.write("node_modules/pkg/readme.md", walk_note("Readme", "vendored", "x"));
  vault.write(".orvelle/trash/gone.md", walk_note("Gone", "trashed", "x"));
}

TEST(ListingWalk, TheKeptWalkIsTakenOnlyWhileTheWatchHeardOfNoChange) {
  TempVault vault;
  write_walk_vault(vault, 40);
  NoteListCache catalogue(walk_clock);
  const uint64_t watch = catalogue.watch_began(vault.root());
  const fs::path settings = vault.outside() / "settings.json";
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t reused;  // of the three listings' walks
  };
  // Each change alters a size: a rewrite of the same size within one tick of the file clock
  // keeps its stamp, which no listing could tell.
  const std::vector<Step> steps = {
      {"the first listing walks", [] {}, 2},
      {"unchanged", [] {}, 3},
      {"a note retitled and retagged, the watcher told",
       [&] {
         vault.write("F1/n1.md", walk_note("Retitled", "heard", "one"));
         catalogue.saw_change();
       },
       2},
      {"a note in a new folder, the watcher told",
       [&] {
         vault.write("New/fresh.md", walk_note("Fresh", "new", "fresh"));
         catalogue.saw_change();
       },
       2},
      {"a note removed, the watcher told",
       [&] {
         fs::remove(vault.root() / "F2/n2.md");
         catalogue.saw_change();
       },
       2},
      {"a note written by a command",
       [&] {
         vault.write("F3/n7.md", walk_note("By a command", "command", "seven"));
         catalogue.forget({vault.root() / "F3/n7.md"});
       },
       2},
      {"a write outside the vault", [&] { catalogue.forget({settings}); }, 3},
      {"a note inside a folder the watch leaves out, unheard",
       [&] { vault.write("node_modules/pkg/more.md", walk_note("More", "vendored, more", "x")); },
       3},
      {"the watch ended, then a note written unheard",
       [&] {
         catalogue.watch_ended(watch);
         vault.write("F0/n4.md", walk_note("Unheard", "unheard", "four, unheard"));
       },
       0},
      {"no watch",
       [&] { vault.write("F0/n4.md", walk_note("Unheard again", "again", "four, unheard again")); },
       0},
  };
  for (const Step& step : steps) {
    step.change();
    const size_t before = catalogue.walks_reused();
    expect_same(listed(catalogue, vault.root()), read_afresh(vault.root()), step.name);
    EXPECT_EQ(catalogue.walks_reused() - before, step.reused) << step.name;
  }
}

// Names the walk leaves out but the tag counts take in, or neither takes: the tags over the
// kept walk are the tag walk's, and what changes inside the left-out folders, which no watch
// hears, is counted at once.
TEST(ListingWalk, TagsOverTheKeptWalkCountWhatTheTagWalkCounts) {
  TempVault vault;
  write_walk_vault(vault, 12);
  vault.write("assets/a.md", walk_note("A", "assets", "a"));
  vault.write("F1/_resources/deep/b.md", walk_note("B", "deep", "b"));
  vault.write(".hidden/c.md", walk_note("C", "dotted", "c"));
  vault.write("F1/.draft.md", walk_note("Draft", "draft", "d"));
  vault.write("F1/\xff.md", walk_note("Odd name", "odd", "e"));
  vault.write("\xfe folder/f.md", walk_note("Odd folder", "odd folder", "f"));
  vault.write("F2/.orvelle/g.md", walk_note("Nested hidden name", "nested", "g"));
  vault.write("F2/upper.MD", walk_note("Upper", "upper", "h"));
  ASSERT_EQ(::symlink((vault.root() / "F1/n1.md").c_str(), (vault.root() / "link.md").c_str()), 0);
  // The vault spelled with a trailing separator too: its notes' paths have no separator of
  // their own after the vault's.
  for (const fs::path& root : {vault.root(), vault.root() / ""}) {
    NoteListCache catalogue(walk_clock);
    catalogue.watch_began(root);
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"walked", [] {}},
        {"kept", [] {}},
        {"a note added in an ignored folder",
         [&] {
           vault.write("assets/new " + std::to_string(root.native().size()) + ".md",
                       walk_note("New", "assets, added", "i"));
         }},
        {"a note added in a folder of an odd name",
         [&] { vault.write("\xfe folder/g.md", walk_note("Odd again", "odd", "j")); }},
    };
    for (const auto& [name, change] : steps) {
      change();
      const std::string step = root.native() + ": " + name;
      EXPECT_EQ(catalogue.tags(root), get_all_tags(root)) << step;
      expect_same(listed(catalogue, root), read_afresh(root), step);
    }
    EXPECT_GE(catalogue.walks_reused(), 8u) << root;
  }
}

// Listings that come while another walks, with no change heard since it began, wait for that
// walk and take it: one walk, and each answers what it answers alone.
TEST(ListingWalk, ListingsThatMeetShareOneWalkAndAnswerAsAlone) {
  TempVault vault;
  write_walk_vault(vault, 300);
  NoteListCache catalogue(walk_clock);
  catalogue.watch_began(vault.root());
  const Listings alone = read_afresh(vault.root());
  ASSERT_TRUE(catalogue.answer(vault.root(), std::nullopt).ok());
  catalogue.saw_change();
  enum Ask { kNotes, kTop, kTitles, kTags, kTasks };
  const std::vector<Ask> asks = {kNotes, kTags, kTitles, kTop, kTasks, kNotes, kTags};
  std::atomic<size_t> walks{0};
  std::atomic<bool> all_met{false};
  const size_t others = asks.size() - 1;
  // The first walk holds on until every other listing waits for it.
  catalogue.on_walked([&] {
    if (walks.fetch_add(1) == 0) {
      all_met = within_seconds([&] { return catalogue.walks_waiting() == others; });
    }
  });
  const size_t reused_before = catalogue.walks_reused();
  std::vector<std::string> got(asks.size());
  auto run = [&](size_t i) {
    switch (asks[i]) {
      case kNotes:
        got[i] = text_or_failed(catalogue.answer(vault.root(), std::nullopt));
        break;
      case kTop:
        got[i] = text_or_failed(catalogue.answer(vault.root(), std::nullopt, 3));
        break;
      case kTitles:
        got[i] = records::to_compact(catalogue.titles(vault.root()));
        break;
      case kTags: {
        const std::vector<TagCount> tags = catalogue.tags(vault.root());
        got[i] = tags == alone.tags ? "tags as alone" : "other tags";
        break;
      }
      case kTasks: {
        const NoteListCache::Walked walked = catalogue.note_walk(vault.root());
        std::vector<std::string> texts;
        for (const fs::path& note : walk_vault_notes(vault.root())) texts.push_back(note.native());
        got[i] = walked.files->paths == texts ? "walk as alone" : "other walk";
        break;
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(run, 0);
  ASSERT_TRUE(within_seconds([&] { return walks.load() > 0; }));
  for (size_t i = 1; i < asks.size(); ++i) threads.emplace_back(run, i);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(all_met);
  EXPECT_EQ(walks.load(), 1u);
  EXPECT_EQ(catalogue.walks_reused() - reused_before, others);
  NoteListCache fresh(walk_clock);
  const std::string top = text_or_failed(fresh.answer(vault.root(), std::nullopt, 3));
  for (size_t i = 0; i < asks.size(); ++i) {
    const std::string want = asks[i] == kNotes    ? alone.notes
                             : asks[i] == kTop    ? top
                             : asks[i] == kTitles ? records::to_compact(alone.titles)
                             : asks[i] == kTags   ? "tags as alone"
                                                  : "walk as alone";
    EXPECT_EQ(got[i], want) << i;
  }
}

// A change heard while a walk goes on: the listings that waited for it walk again, so they show
// the change, and the walk is not kept.
TEST(ListingWalk, AChangeHeardDuringAWalkSendsItsWaitersToWalkAgain) {
  TempVault vault;
  write_walk_vault(vault, 60);
  NoteListCache catalogue(walk_clock);
  catalogue.watch_began(vault.root());
  std::atomic<size_t> walks{0};
  std::atomic<bool> met{false};
  catalogue.on_walked([&] {
    if (walks.fetch_add(1) != 0) return;
    met = within_seconds([&] { return catalogue.walks_waiting() == 1; });
    vault.write("New/late.md", walk_note("Late", "late", "written while the vault was walked"));
    catalogue.saw_change();
  });
  std::string first;
  std::thread walker([&] { first = text_or_failed(catalogue.answer(vault.root(), std::nullopt)); });
  ASSERT_TRUE(within_seconds([&] { return walks.load() > 0; }));
  std::vector<TagCount> waited;
  std::thread waiter([&] { waited = catalogue.tags(vault.root()); });
  walker.join();
  waiter.join();
  EXPECT_TRUE(met);
  EXPECT_EQ(first.find("Late"), std::string::npos);
  EXPECT_EQ(waited, get_all_tags(vault.root()));
  EXPECT_EQ(walks.load(), 2u);
  const size_t before = catalogue.walks_reused();
  // The waiter's walk began after the change: it is the one kept.
  expect_same(listed(catalogue, vault.root()), read_afresh(vault.root()), "after");
  EXPECT_EQ(catalogue.walks_reused() - before, 3u);
}

}  // namespace
}  // namespace orvelle::vault
