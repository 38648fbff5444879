/*
 * Builds a vault of Markdown notes from one seeded random engine and keeps finished vaults in the
 * temporary folder for reuse. Folders are drawn first, then the title and path of each note, and
 * the texts last, because a text may link to any planned note. All draws advance the same engine,
 * so adding, removing or moving one changes what is generated after it. A marker file written at
 * the very end tells a complete cached vault from an interrupted one.
 */
#include "generator/vault_generator.h"

#include <cstdlib>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <system_error>

namespace orvelle::bench {
namespace {

// Each word must begin with a lower-case ASCII letter, since sentence() capitalises by arithmetic
// on the first byte.
constexpr std::array<const char*, 48> kWords = {
    "project",  "meeting", "idea",    "draft",    "review", "budget",  "garden",  "travel",
    "recipe",   "reading", "summary", "client",   "design", "system",  "memory",  "river",
    "planning", "weekly",  "journal", "research", "notes",  "quarter", "launch",  "metric",
    "archive",  "future",  "history", "lesson",   "course", "chapter", "problem", "answer",
    "simple",   "careful", "quick",   "quiet",    "bright", "shared",  "open",    "final",
    "market",   "people",  "report",  "sketch",   "theory", "method",  "signal",  "window"};

constexpr std::array<const char*, 12> kTags = {"work",    "personal", "ideas",  "reading",
                                               "project", "todo",     "health", "travel",
                                               "finance", "family",   "code",   "日本語"};

constexpr std::array<const char*, 4> kCjkParagraphs = {
    "今天的会议讨论了下一季度的计划，我们需要在月底之前完成设计稿，并与客户确认最终的需求。",
    "这个项目的目标是让笔记保持为普通文件，用户可以随时用其他工具打开和编辑它们。",
    "明日の打ち合わせでは、新しい機能の仕様について話し合う予定です。資料を準備しておきます。",
    "日本語の段落も含めて、検索とプレビューが正しく動作するかを確認するためのテキストです。"};

constexpr std::array<const char*, 6> kFolderWords = {"Area",      "Projects", "Archive",
                                                     "Reference", "Team",     "资料"};

// Holds the engine behind every random choice. The standard library decides how its distributions
// use the engine, so the same seed may give another vault when built with a different library.
class Writer {
 public:
  explicit Writer(uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  const char* word() { return kWords[below(kWords.size())]; }

  std::string sentence(size_t words) {
    std::string out;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      std::string w = word();
      // Done before the bold marks are added, while the first byte is still a letter.
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (chance(0.04)) w = "**" + w + "**";
      out += w;
    }
    return out + '.';
  }

  // Body size: mostly around 2 KB, one note in a hundred between 20 and 120 KB.
  size_t body_size() {
    if (chance(0.01)) return 20000 + below(100000);
    // The median is e^7.4, about 1,640 bytes, and the mean about 1,900; the clamp cuts off the
    // rare extremes.
    std::lognormal_distribution<double> dist(7.4, 0.55);
    return std::clamp<size_t>(static_cast<size_t>(dist(rng_)), 120, 16000);
  }

  std::string uuid() {
    std::array<uint8_t, 16> b{};
    for (auto& x : b) x = static_cast<uint8_t>(below(256));
    // Sets the version (4) and variant bits of a random UUID: a byte 0xC7 becomes 0x47 here and
    // would become 0x87 in the next line.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string hex;
    for (size_t i = 0; i < b.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
      hex += fmt::format("{:02x}", b[i]);
    }
    return hex;
  }

  std::string date() {
    // 2019-01-01 plus up to six years, at a random second with milliseconds.
    int64_t seconds = 1546300800 + static_cast<int64_t>(below(6 * 365 * 86400));
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Civil date from days (Howard Hinnant's algorithm).
    int64_t z = days + 719468;
    // Years are counted from March, which puts the leap day last and makes January and February
    // belong to the year before; the final m <= 2 adds that year back. For 2019-01-01, z is
    // 737365, era 5, doe 6880, yoe 18, doy 306 and mp 10, giving day 1, month 1 and year 18 + 2000
    // + 1.
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+00:00", y, m, d, rest / 3600,
                       rest / 60 % 60, rest % 60, below(1000));
  }

 private:
  std::mt19937_64 rng_;
};

struct NotePlan {
  std::filesystem::path path;
  std::string title;
  std::string relative;  // vault-relative, "/" separated, with ".md"
};

// A bare space would end the target of a Markdown link. Other bytes, such as those of a Chinese
// folder name, pass unchanged.
std::string percent_encode_spaces(std::string_view text) {
  std::string out;
  for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// Writes the front matter, the heading, then random blocks until the body is long enough. The list
// of all notes must not be empty, and a note may link to itself. A task_percent of 25 keeps about
// a quarter of the task blocks and turns the others into paragraphs.
std::string note_text(Writer& w, const NotePlan& note, const std::vector<NotePlan>& all,
                      unsigned task_percent) {
  std::string text;
  if (!w.chance(0.08)) {
    text += "---\n";
    text += "id: " + w.uuid() + "\n";
    text += "title: " + note.title + "\n";
    size_t tags = w.below(4);
    if (tags == 0) {
      text += "tags: []\n";
    } else {
      text += "tags:\n";
      for (size_t i = 0; i < tags; ++i) text += fmt::format("- {}\n", kTags[w.below(kTags.size())]);
    }
    text += fmt::format("pinned: {}\n", w.chance(0.03) ? "true" : "false");
    std::string created = w.date();
    std::string modified = w.date();
    // Both dates have the same fixed width and offset, so comparing them as text compares them in
    // time.
    if (modified < created) std::swap(created, modified);
    text += "created: " + created + "\n";
    if (!w.chance(0.05)) text += "modified: " + modified + "\n";
    if (w.chance(0.2)) text += fmt::format("source: {}\n", w.word());
    text += "---\n";
  }
  text += "# " + note.title + "\n\n";
  // Counted from the end of the heading, so front matter does not shorten the body. The last block
  // may run past the target.
  const size_t target = text.size() + w.body_size();
  const bool cjk_note = w.chance(0.12);
  while (text.size() < target) {
    size_t kind = w.below(10);
    // The draw happens only for a thinned mix, so the default vault stays byte for byte the same.
    if ((kind == 1 || kind == 2) && task_percent < 100 && w.below(100) >= task_percent) kind = 9;
    // Of ten equal draws, one gives a heading, two give tasks, one a wiki link and one a Markdown
    // link; the other five give paragraphs.
    switch (kind) {
      case 0:
        text += fmt::format("## {}\n\n", w.sentence(2 + w.below(3)));
        break;
      case 1:
      case 2: {
        size_t tasks = 1 + w.below(4);
        for (size_t i = 0; i < tasks; ++i) {
          text += fmt::format("- [{}] {}", w.chance(0.4) ? "x" : " ", w.sentence(3 + w.below(6)));
          // Days stop at 28 so that the date exists in every month.
          if (w.chance(0.3))
            text += fmt::format(" due:2025-{:02}-{:02}", 1 + w.below(12), 1 + w.below(28));
          if (w.chance(0.2)) text += w.chance(0.5) ? " !high" : " !low";
          text += '\n';
        }
        text += '\n';
        break;
      }
      case 3: {
        const NotePlan& other = all[w.below(all.size())];
        text += fmt::format("See [[{}]] and {}\n\n", other.title, w.sentence(6));
        break;
      }
      case 4: {
        const NotePlan& other = all[w.below(all.size())];
        text += fmt::format("Details in [{}]({}).\n\n", other.title,
                            percent_encode_spaces(other.relative));
        break;
      }
      case 5:
        if (cjk_note) {
          text += std::string(kCjkParagraphs[w.below(kCjkParagraphs.size())]) + "\n\n";
          break;
        }
        [[fallthrough]];
      default: {
        std::string paragraph;
        size_t sentences = 2 + w.below(5);
        for (size_t i = 0; i < sentences; ++i)
          paragraph += (i ? " " : "") + w.sentence(6 + w.below(10));
        text += paragraph + "\n\n";
        break;
      }
    }
  }
  return text;
}

Status write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the check also catches an error that appears only when buffered text is
  // flushed.
  out.close();
  if (!out) return make_error(fmt::format("cannot write {}", path.string()));
  return {};
}

}  // namespace

Result<GeneratedVault> generate_vault(const std::filesystem::path& root,
                                      const VaultOptions& options) {
  std::error_code ec;
  // An existing folder is accepted only when empty, so generated notes never mix with other files.
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
    return make_error(fmt::format("{} exists and is not empty", root.string()));
  }
  std::filesystem::create_directories(root / ".orvelle" / "trash", ec);
  if (ec) return make_error(fmt::format("cannot create {}: {}", root.string(), ec.message()));

  Writer w(options.seed);
  GeneratedVault vault;
  vault.root = root;
  // By default one folder for ten notes, but at least three: 1000 notes give 100 folders, 20 notes
  // give 3.
  const size_t folder_count =
      options.notebooks != 0 ? options.notebooks : std::max<size_t>(3, options.notes / 10);
  struct Folder {
    std::filesystem::path relative;
    int depth;
  };
  std::vector<Folder> folders;
  for (size_t i = 0; i < folder_count; ++i) {
    // A third of the folders sit at the top; the rest go under a folder less than three deep.
    std::filesystem::path parent;
    int depth = 1;
    if (!folders.empty() && !w.chance(0.33)) {
      // This reference must not be used after the push_back below, which may move the elements. If
      // the folder drawn is already three deep, the new one stays at the top.
      const Folder& p = folders[w.below(folders.size())];
      if (p.depth < 3) {
        parent = p.relative;
        depth = p.depth + 1;
      }
    }
    std::string name = fmt::format("{} {}", kFolderWords[w.below(kFolderWords.size())], i + 1);
    folders.push_back({parent / name, depth});
    std::filesystem::create_directories(root / folders.back().relative, ec);
    if (ec) return make_error(ec.message());
    vault.folders.push_back(root / folders.back().relative);
  }

  std::vector<NotePlan> plans(options.notes);
  for (size_t i = 0; i < options.notes; ++i) {
    std::filesystem::path folder;
    if (!w.chance(0.15)) folder = folders[w.below(folders.size())].relative;
    // The number keeps titles unique, so no two notes share a file and a wiki link names one note.
    plans[i].title = fmt::format("Note {} {}", i + 1, w.word());
    std::filesystem::path relative = folder / (plans[i].title + ".md");
    plans[i].relative = relative.generic_string();
    plans[i].path = root / relative;
  }
  for (const NotePlan& plan : plans) {
    std::string text = note_text(w, plan, plans, options.task_percent);
    ORV_TRY(write_file(plan.path, text));
    vault.bytes += text.size();
    vault.notes.push_back(plan.path);
  }
  return vault;
}

// The folder name carries the options but nothing about the generator's code, so after a change
// here an already cached vault is still returned until it is deleted. A reused vault has only its
// root filled in, not its notes, folders or byte count.
Result<GeneratedVault> cached_vault(const VaultOptions& options) {
  std::string name =
      fmt::format("orvelle-bench-vault-{}-{}-{}", options.notes, options.seed, options.notebooks);
  if (options.task_percent < 100) name += fmt::format("-t{}", options.task_percent);
  const std::filesystem::path root = std::filesystem::temp_directory_path() / name;
  const std::filesystem::path marker = root / ".orvelle" / "generated";
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) {
    GeneratedVault vault;
    vault.root = root;
    return vault;
  }
  // Clears what an interrupted run left, since generate_vault() refuses a folder with content.
  std::filesystem::remove_all(root, ec);
  ORV_ASSIGN(GeneratedVault vault, generate_vault(root, options));
  ORV_TRY(write_file(marker, "complete\n"));
  return vault;
}

std::vector<int64_t> bench_sizes() {
  const char* env = std::getenv("ORVELLE_BENCH_SIZES");
  std::string text = env ? env : "1000,10000";
  std::vector<int64_t> sizes;
  size_t start = 0;
  // For "1000,10000" the first comma is at 4, giving 1000 and a new start of 5; the rest runs to
  // the end at 10. A trailing comma adds nothing, but an empty item between two commas makes
  // std::stoll throw.
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    sizes.push_back(std::stoll(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return sizes;
}

}  // namespace orvelle::bench
