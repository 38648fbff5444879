/*
 * Checks how links in a note's text are rewritten after notes are renamed or moved. A table row
 * names a rule set, which rules_for turns into rename rules; these fill a RenameIndex, and
 * rewrite_note_links applies it to the row's text, whose result must match byte for byte. Rows
 * with an old folder also pass a MovedNoteContext, whose existence test answers from a fixed set
 * of paths instead of the disk. Separate tests at the end cover the report of unwritable links,
 * index lookup and the JSON form of a rule.
 */
#include "vault/link_rewrite.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace orvelle::vault {
namespace {

// Renames below set both flags; pure moves keep the title and set only file_rules. That difference
// decides whether a link by bare name may change.
RenameRule rule(std::string old_ref, std::string new_ref, std::string old_title,
                std::string new_title, bool title_rules, bool file_rules) {
  return RenameRule{std::move(old_ref),   std::move(new_ref), std::move(old_title),
                    std::move(new_title), title_rules,        file_rules};
}

// The rule sets the rows below refer to.
enum class Rules {
  RenameOldNew,    // Old -> New at the root, both flags
  MoveNotesOld,    // Notes/Old -> Archive/Old (a move)
  MoveRootOld,     // Old -> Archive/Old (a root note moved into a folder)
  RenamePlan,      // Projects/Plan -> Projects/Master Plan
  MoveProjects,    // notebook Projects moved under Archive
  RenameOldName,   // Old Name -> New Name
  RenameToParens,  // Old -> A (1)
  RenameInFolder,  // My Folder/Old -> My Folder/New
  RenameHash,      // Old -> "C# tips" (the file keeps the "#")
  RenamePipe,      // Old -> title "A|B", file "A-B"
  RenameBrackets,  // Old -> "x]]y"
  RenameCaret,     // Old -> "Q^2"
  RenameSlash,     // Old -> title "a/b", file "a-b"
  RenameQuoted,    // Old -> title My "x", file My -x-
  MoveSiblings,    // A/Other -> B/Other and A/Self -> C/Self
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a rule set is added without its rules.
std::vector<RenameRule> rules_for(Rules set) {
  switch (set) {
    case Rules::RenameOldNew:
      // A root note's reference equals its title, so one rule serves both kinds of match. Targets
      // match in any case but aliases only exactly: "[[OLD|old]]" becomes "[[New|old]]", while
      // "[[OLD|Old]]" becomes "[[New|New]]".
      return {rule("Old", "New", "Old", "New", true, true)};
    case Rules::MoveNotesOld:
      // Only links that spell the folder change: "[[notes/old#Top]]" becomes
      // "[[Archive/Old#Top]]", while "[[Old]]" still names the note by its unchanged title and
      // stays.
      return {rule("Notes/Old", "Archive/Old", "Old", "Old", false, true)};
    case Rules::MoveRootOld:
      // Here the old reference is also the bare name, so a plain reference match would turn
      // "[[Old]]" into "[[Archive/Old]]". The expected result leaves it alone, because the name
      // still fits after the move.
      return {rule("Old", "Archive/Old", "Old", "Old", false, true)};
    case Rules::RenamePlan:
      // From the folder Journal, "../Projects/Plan.md#goals" resolves to Projects/Plan and is
      // written back as "../Projects/Master%20Plan.md#goals". The link text changes too, but only
      // where it equals the old title.
      return {rule("Projects/Plan", "Projects/Master Plan", "Plan", "Master Plan", true, true)};
    case Rules::MoveProjects:
      // A notebook move is expressed through the note inside it, not through the folder. The
      // relative link gains the new folder, "../Archive/Projects/Plan.md", and its text stays
      // because the title did not change.
      return {rule("Projects/Plan", "Archive/Projects/Plan", "Plan", "Plan", false, true)};
    case Rules::RenameOldName:
      // The space shows that the destination's style is kept: "Old%20Name.md" becomes
      // "New%20Name.md", and "<Old Name.md>" becomes "<New Name.md>".
      return {rule("Old Name", "New Name", "Old Name", "New Name", true, true)};
    case Rules::RenameToParens:
      return {rule("Old", "A (1)", "Old", "A (1)", true, true)};
    case Rules::RenameInFolder:
      // The folder is unchanged, so its part of the link must survive as typed:
      // "./My%20Folder/Old.md" keeps both the "./" and the "%20", and only the name is replaced.
      return {rule("My Folder/Old", "My Folder/New", "Old", "New", true, true)};
    case Rules::RenameHash:
      // In a wiki link "#" starts the heading part, so neither title nor file name can be written
      // and "[[Old]]" stays. Markdown can encode it, giving "C%23%20tips.md".
      return {rule("Old", "C# tips", "Old", "C# tips", true, true)};
    case Rules::RenamePipe:
      // A pipe ends a wiki target, so the file name stands in for the title: "[[A-B]]". An alias
      // runs to the closing brackets and may hold a pipe, as in "[[A-B|A|B]]", except in a table,
      // where a bare pipe would split the cell; there the alias stays "Old".
      return {rule("Old", "A-B", "Old", "A|B", true, true)};
    case Rules::RenameBrackets:
      // "]]" would close a wiki link early, in title and file name alike, so "[[Old]]" stays. The
      // Markdown destination changes to "x]]y.md", but the link text keeps "Old".
      return {rule("Old", "x]]y", "Old", "x]]y", true, true)};
    case Rules::RenameCaret:
      // "^" starts a suffix of the target just as "#" does, so no wiki link can hold this name.
      return {rule("Old", "Q^2", "Old", "Q^2", true, true)};
    case Rules::RenameSlash:
      // A slash in a wiki target reads as a folder separator, so "[[a/b]]" would point into a
      // folder "a"; the file name "a-b" is used instead.
      return {rule("Old", "a-b", "Old", "a/b", true, true)};
    case Rules::RenameQuoted:
      // Inside a double-quoted YAML value the title's quotes would end the string. The frontmatter
      // link therefore stays "[[Old]]", while the same link in the body becomes "[[My "x"]]".
      return {rule("Old", "My -x-", "Old", "My \"x\"", true, true)};
    case Rules::MoveSiblings:
      // Two notes leave folder A at once, Self being the one that holds the link. Its "Other.md#x"
      // first resolves in the old folder to A/Other, the rule leads to B/Other, and from C that is
      // written "../B/Other.md#x". A linking note that moved to B itself keeps "Other.md".
      return {rule("A/Other", "B/Other", "Other", "Other", false, true),
              rule("A/Self", "C/Self", "Self", "Self", false, true)};
  }
  // Reached only if the value matches no enumerator; the index is then built without rules.
  return {};
}

struct LinkCase {
  // Becomes part of the gtest test name, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  Rules rules;
  const char* folder;  // the note's folder now
  // For a moved note: its old folder; nullptr for a note that stayed.
  const char* moved_from;
  const char* text;
  const char* expected;
};

// Gtest finds this by argument-dependent lookup, so it must stay in the namespace of LinkCase.
// Without it, failures would show the struct as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.name;
}

// Files that exist (vault-relative) for the existence test of moved notes.
const std::set<std::string>& existing_files() {
  // Describes the vault after the moves: B/Other.md is present and A/Other.md is not, so a link to
  // that sibling has to be followed through the rules. Lookup is by exact spelling. "gone.png" is
  // absent on purpose, which keeps its link unchanged.
  static const std::set<std::string> files = {"A/img.png", "Notes/x.md", "B/Other.md", "C/Self.md",
                                              "Shared/pic.png"};
  return files;
}

class RewriteNoteLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RewriteNoteLinks, Rewrites) {
  const LinkCase& c = GetParam();
  RenameIndex index(rules_for(c.rules));
  std::optional<MovedNoteContext> moved;
  // An empty string would mean a note moved out of the vault root, so only a null pointer stands
  // for a note that stayed.
  if (c.moved_from != nullptr) {
    // The callback gets vault-relative paths. The view is copied into a string because this set's
    // count takes only its key type.
    moved = MovedNoteContext{c.moved_from, [](std::string_view relative) {
                               return existing_files().count(std::string(relative)) > 0;
                             }};
  }
  EXPECT_EQ(rewrite_note_links(c.text, index, c.folder, moved), c.expected);
}

// clang-format off
const LinkCase kLinkCases[] = {
  // Fenced code and inline code are never touched.
  {"FenceOfThreeBackticks", Rules::RenameOldNew, "", nullptr,
   "```\n[[Old]]\n```\n[[Old]]\n", "```\n[[Old]]\n```\n[[New]]\n"},
  {"FourBackticksCloseThree", Rules::RenameOldNew, "", nullptr,
   "```\n[[Old]]\n````\n[[Old]]", "```\n[[Old]]\n````\n[[New]]"},
  {"ThreeBackticksDoNotCloseFour", Rules::RenameOldNew, "", nullptr,
   "````\n[[Old]]\n```\n[[Old]]\n````\n[[Old]]", "````\n[[Old]]\n```\n[[Old]]\n````\n[[New]]"},
  {"TildeFence", Rules::RenameOldNew, "", nullptr,
   "~~~~\n[[Old]]\n~~~\n[[Old]]\n~~~~\n[[Old]]", "~~~~\n[[Old]]\n~~~\n[[Old]]\n~~~~\n[[New]]"},
  {"BackticksDoNotCloseTildes", Rules::RenameOldNew, "", nullptr,
   "~~~\n[[Old]]\n```\n[[Old]]", "~~~\n[[Old]]\n```\n[[Old]]"},
  {"FenceIndentedByThreeSpaces", Rules::RenameOldNew, "", nullptr,
   "   ```\n[[Old]]\n   ```\n[[Old]]", "   ```\n[[Old]]\n   ```\n[[New]]"},
  {"FourSpacesOpenNoFence", Rules::RenameOldNew, "", nullptr,
   "    ```\n[[Old]]\n", "    ```\n[[New]]\n"},
  {"TabOpensNoFence", Rules::RenameOldNew, "", nullptr,
   "\t```\n[[Old]]\n", "\t```\n[[New]]\n"},
  {"UnclosedFenceProtectsTheRest", Rules::RenameOldNew, "", nullptr,
   "[[Old]]\n```\n[[Old]]\n\n[[Old]]", "[[New]]\n```\n[[Old]]\n\n[[Old]]"},
  {"FenceLineItselfIsProtected", Rules::RenameOldNew, "", nullptr,
   "~~~ [[Old]]\n~~~\n[[Old]]", "~~~ [[Old]]\n~~~\n[[New]]"},
  {"BacktickInInfoStringIsNoFence", Rules::RenameOldNew, "", nullptr,
   "``` a`b\n[[Old]]", "``` a`b\n[[New]]"},
  {"ClosingFenceWithTextDoesNotClose", Rules::RenameOldNew, "", nullptr,
   "```\n[[Old]]\n``` x\n[[Old]]\n```  \n[[Old]]", "```\n[[Old]]\n``` x\n[[Old]]\n```  \n[[New]]"},
  {"CrlfLines", Rules::RenameOldNew, "", nullptr,
   "```\r\n[[Old]]\r\n```\r\n[[Old]]\r\n", "```\r\n[[Old]]\r\n```\r\n[[New]]\r\n"},
  {"InlineCodeSpan", Rules::RenameOldNew, "", nullptr,
   "`[[Old]]` and [[Old]]", "`[[Old]]` and [[New]]"},
  {"DoubleBacktickSpanHoldsSingle", Rules::RenameOldNew, "", nullptr,
   "`` a ` [[Old]] `` [[Old]]", "`` a ` [[Old]] `` [[New]]"},
  {"UnclosedBacktickRunProtectsNothing", Rules::RenameOldNew, "", nullptr,
   "`[[Old]]", "`[[New]]"},
  {"SpanDoesNotCrossLines", Rules::RenameOldNew, "", nullptr,
   "`a\n[[Old]]`", "`a\n[[New]]`"},
  {"IndentedCodeIsRewritten", Rules::RenameOldNew, "", nullptr,
   "    [[Old]]", "    [[New]]"},
  {"MultibyteTextBeforeLink", Rules::RenameOldNew, "", nullptr,
   "İİİ ÄÖ [[Old]] ß", "İİİ ÄÖ [[New]] ß"},

  // Wiki links.
  {"WikiAnyCase", Rules::RenameOldNew, "", nullptr, "[[old]]", "[[New]]"},
  {"WikiExtensionSuffixAlias", Rules::RenameOldNew, "", nullptr,
   "[[Old.md#Part|Old]]", "[[New.md#Part|New]]"},
  {"WikiExtensionUpperCase", Rules::RenameOldNew, "", nullptr, "[[Old.MD]]", "[[New.MD]]"},
  {"WikiTableSeparator", Rules::RenameOldNew, "", nullptr,
   "| [[Old\\|Old]] |", "| [[New\\|New]] |"},
  {"WikiEmbed", Rules::RenameOldNew, "", nullptr, "![[Old]]", "![[New]]"},
  {"WikiAliasComparedExactly", Rules::RenameOldNew, "", nullptr,
   "[[OLD|Old]] [[OLD|old]]", "[[New|New]] [[New|old]]"},
  {"WikiAliasWithPipe", Rules::RenameOldNew, "", nullptr, "[[Old|b|c]]", "[[New|b|c]]"},
  {"WikiSuffixKept", Rules::RenameOldNew, "", nullptr,
   "[[Old#Heading^x]]", "[[New#Heading^x]]"},
  {"WikiTargetOfHeadingOnly", Rules::RenameOldNew, "", nullptr,
   "[[#Old]] [[^Old]]", "[[#Old]] [[^Old]]"},
  {"WikiUnrelated", Rules::RenameOldNew, "", nullptr, "[[Older]] [[Ol]]", "[[Older]] [[Ol]]"},
  {"WikiMovedNoteByPath", Rules::MoveNotesOld, "", nullptr,
   "[[notes/old#Top]]", "[[Archive/Old#Top]]"},
  {"WikiMovedNoteByNameStays", Rules::MoveNotesOld, "", nullptr, "[[Old]]", "[[Old]]"},
  {"WikiBackslashSeparator", Rules::MoveNotesOld, "", nullptr,
   "[[Notes\\Old]]", "[[Archive/Old]]"},
  {"WikiRootNoteMovedKeepsBareName", Rules::MoveRootOld, "", nullptr, "[[Old]]", "[[Old]]"},
  {"WikiInFrontmatter", Rules::RenameOldNew, "", nullptr,
   "---\nup: \"[[Old]]\"\n---\nx", "---\nup: \"[[New]]\"\n---\nx"},

  // Markdown links from a note that did not move.
  {"MarkdownRelativeRenamed", Rules::RenamePlan, "Journal", nullptr,
   "[Plan](../Projects/Plan.md#goals)", "[Master Plan](../Projects/Master%20Plan.md#goals)"},
  {"MarkdownRelativeNotebookMoved", Rules::MoveProjects, "Journal", nullptr,
   "[Plan](../Projects/Plan.md#goals)", "[Plan](../Archive/Projects/Plan.md#goals)"},
  {"MarkdownSameFolderRelative", Rules::RenamePlan, "Projects", nullptr,
   "[x](Plan.md)", "[x](Master%20Plan.md)"},
  {"MarkdownVaultRooted", Rules::MoveNotesOld, "Journal", nullptr,
   "[x](/Notes/Old.md)", "[x](/Archive/Old.md)"},
  {"MarkdownFromVaultRootWithoutSlash", Rules::MoveNotesOld, "Journal", nullptr,
   "[x](Notes/Old.md)", "[x](Archive/Old.md)"},
  {"MarkdownByName", Rules::RenameOldNew, "Journal", nullptr, "[x](Old.md)", "[x](New.md)"},
  {"MarkdownByNameNeedsNewName", Rules::MoveNotesOld, "Journal", nullptr,
   "[x](Old.md)", "[x](Old.md)"},
  {"MarkdownExtensionCaseKept", Rules::RenameOldNew, "", nullptr, "[x](Old.MD)", "[x](New.MD)"},
  {"MarkdownTextFollowsTitle", Rules::RenameOldNew, "", nullptr,
   "[Old](Old.md) [old](Old.md)", "[New](New.md) [old](New.md)"},
  {"MarkdownTitleRestKept", Rules::RenameOldNew, "", nullptr,
   "[x](Old.md \"The title\")", "[x](New.md \"The title\")"},
  {"MarkdownImageOfNote", Rules::RenameOldNew, "", nullptr, "![x](Old.md)", "![x](New.md)"},
  {"MarkdownUrlScheme", Rules::RenameOldNew, "", nullptr,
   "[x](https://example.com/Old.md) [y](C:Old.md) [z](#Old) [w](<>)",
   "[x](https://example.com/Old.md) [y](C:Old.md) [z](#Old) [w](<>)"},
  {"MarkdownNotMarkdownFile", Rules::RenameOldNew, "", nullptr, "[x](Old.png)", "[x](Old.png)"},
  {"MarkdownAngleBracketsStayUnencoded", Rules::RenameOldName, "", nullptr,
   "[x](<Old Name.md>)", "[x](<New Name.md>)"},
  {"MarkdownPercentEncoded", Rules::RenameOldName, "", nullptr,
   "[x](Old%20Name.md)", "[x](New%20Name.md)"},
  {"MarkdownParenthesesEncoded", Rules::RenameToParens, "", nullptr,
   "[x](Old.md)", "[x](A%20%281%29.md)"},
  {"MarkdownFolderPartKeptByteForByte", Rules::RenameInFolder, "", nullptr,
   "[x](./My%20Folder/Old.md)", "[x](./My%20Folder/New.md)"},
  {"MarkdownDestinationWithBalancedParens", Rules::RenameOldNew, "", nullptr,
   "[x](Old.md#a(b))", "[x](New.md#a(b))"},
  {"OverlappingMatchesFirstWins", Rules::RenameOldNew, "", nullptr,
   "[x](Old.md#[[Old]])", "[x](New.md#[[Old]])"},

  // Markdown links inside a note that moved (from A to B unless said otherwise).
  {"MovedNoteRebasesFile", Rules::MoveSiblings, "B", "A", "![](img.png)", "![](../A/img.png)"},
  {"MovedNoteLinkFromVaultRootStays", Rules::MoveSiblings, "B", "A",
   "[x](Notes/x.md)", "[x](Notes/x.md)"},
  {"MovedNoteHiddenFolderNeverTouched", Rules::MoveSiblings, "B", "A",
   "[a](.orvelle/attachments/a.png) [b](../.orvelle/a.png) [c](x/.orvelle/y.png)",
   "[a](.orvelle/attachments/a.png) [b](../.orvelle/a.png) [c](x/.orvelle/y.png)"},
  {"MovedNoteRootedLinkStays", Rules::MoveSiblings, "B", "A", "[x](/A/img.png)",
   "[x](/A/img.png)"},
  {"MovedNoteMissingTargetStays", Rules::MoveSiblings, "B", "A", "[x](gone.png)",
   "[x](gone.png)"},
  {"MovedNoteFollowsMovedSibling", Rules::MoveSiblings, "C", "A", "[o](Other.md#x)",
   "[o](../B/Other.md#x)"},
  {"MovedNoteLinkToSiblingMovedAlong", Rules::MoveSiblings, "B", "A", "[o](Other.md)",
   "[o](Other.md)"},
  {"MovedNoteAngleBrackets", Rules::MoveSiblings, "B/Deep", "Shared", "![](<pic.png>)",
   "![](<../../Shared/pic.png>)"},

  // New names that a link cannot hold as they are.
  {"HashInNameKeepsWikiLink", Rules::RenameHash, "", nullptr, "[[Old]]", "[[Old]]"},
  {"HashInNameEncodedInMarkdown", Rules::RenameHash, "", nullptr,
   "[x](Old.md) [y](<Old.md>)", "[x](C%23%20tips.md) [y](<C%23 tips.md>)"},
  {"PipeInTitleUsesFileName", Rules::RenamePipe, "", nullptr,
   "[[Old]] [[Old|Old]]", "[[A-B]] [[A-B|A|B]]"},
  {"PipeInTitleKeepsTableAlias", Rules::RenamePipe, "", nullptr,
   "| [[Old\\|Old]] |", "| [[A-B\\|Old]] |"},
  {"BracketsInTitle", Rules::RenameBrackets, "", nullptr,
   "[[Old]] [Old](Old.md)", "[[Old]] [Old](x]]y.md)"},
  {"CaretInTitle", Rules::RenameCaret, "", nullptr, "[[Old]]", "[[Old]]"},
  {"SlashInTitleUsesFileName", Rules::RenameSlash, "", nullptr, "[[Old]]", "[[a-b]]"},
  {"FrontmatterKeptReadable", Rules::RenameQuoted, "", nullptr,
   "---\nup: \"[[Old]]\"\n---\nbody [[Old]]", "---\nup: \"[[Old]]\"\n---\nbody [[My \"x\"]]"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, RewriteNoteLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table rows register under "Cases/RewriteNoteLinks", so this plain test can share the suite
// name without clashing.
TEST(RewriteNoteLinks, ReportsLinksItCannotWrite) {
  RenameIndex index(rules_for(Rules::RenameHash));
  NoteLinkReport report;
  EXPECT_EQ(rewrite_note_links("[[Old]] and [[Old|x]]", index, "", std::nullopt, &report),
            "[[Old]] and [[Old|x]]");
  // The report counts links, not distinct targets: both point to Old, and an alias does not make
  // the second one writable.
  EXPECT_EQ(report.unwritable, 2u);
}

// "Old" and "OLD" fold to the same key, so the second rule replaces the first instead of standing
// beside it.
TEST(RenameIndex, LaterRuleWinsForTheSameReference) {
  RenameIndex index(
      {rule("Old", "First", "", "", false, true), rule("OLD", "Second", "", "", false, true)});
  // Must be an ASSERT: it stops the test before the next line dereferences a null result.
  ASSERT_NE(find_link_rename(index, "old"), nullptr);
  EXPECT_EQ(find_link_rename(index, "old")->new_ref, "Second");
  EXPECT_EQ(find_link_rename(index, "missing"), nullptr);
}

// Folding only ASCII letters would leave "Ä" and "Ö" unequal to "ä" and "ö" and miss both matches.
// The output takes its spelling from the rule, not from the link.
TEST(RenameIndex, MatchesUnicodeLowerCase) {
  RenameIndex index({rule("Ärger/Öl", "Ärger/Neu", "Öl", "Neu", true, true)});
  EXPECT_NE(find_link_rename(index, "ärger/öl"), nullptr);
  EXPECT_EQ(rewrite_note_links("[[ÄRGER/ÖL]]", index, "", std::nullopt), "[[Ärger/Neu]]");
}

// Compares the exact text, so reordering the keys or adding spaces fails even though the JSON
// would mean the same.
TEST(RenameRuleJson, KeysInFieldOrder) {
  EXPECT_EQ(records::dump_compact(to_json(rule("a", "b", "A", "B", true, false))),
            R"({"old_ref":"a","new_ref":"b","old_title":"A","new_title":"B",)"
            R"("title_rules":true,"file_rules":false})");
}

}  // namespace
}  // namespace orvelle::vault
