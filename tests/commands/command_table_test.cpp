/*
 * Checks the command table from two sides: a walk over all_commands() that counts the kinds and
 * looks each name up again, and single lookups through find_command with near misses and known
 * names.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <map>

namespace orvelle::commands {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  std::map<CommandKind, int> kinds;
  for (const CommandInfo& c : all_commands()) {
    ++kinds[c.kind];
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 30u) << c.name;
    // Comparing addresses rather than names also catches a duplicate, since a lookup by that name
    // can give back just one of the two entries.
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  EXPECT_EQ(all_commands().size(), 111u);
  EXPECT_EQ(kinds[CommandKind::Inline], 5);
  EXPECT_EQ(kinds[CommandKind::Sync], 38);
  EXPECT_EQ(kinds[CommandKind::Async], 68);
}

TEST(CommandTable, MatchesNamesExactly) {
  for (std::string_view name : {"Save_note", "save_note ", "", "save", "save_notes", "SAVE_NOTE"}) {
    EXPECT_EQ(find_command(name), nullptr) << "'" << name << "'";
  }
  ASSERT_NE(find_command("save_note"), nullptr);
  EXPECT_EQ(find_command("save_note")->kind, CommandKind::Async);
  EXPECT_EQ(find_command("get_app_config")->kind, CommandKind::Inline);
  EXPECT_EQ(find_command("mcp_status")->window_rule, WindowRule::MainOnly);
  EXPECT_EQ(find_command("mcp_editor_ready")->window_rule, WindowRule::Any);
}

}  // namespace
}  // namespace orvelle::commands
