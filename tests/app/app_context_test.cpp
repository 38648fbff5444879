/*
 * Checks which window may call which shell command, and that the description handed to the shell
 * gives the same answers. Tables of rows drive the label patterns and the command grants, each row
 * naming the expected result. The last test reads the description's fields and asks a few of the
 * same questions through its shell_call_allowed member, the way the shell would.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <set>

namespace orvelle::app {
namespace {

TEST(LabelMatches, GlobWithStarOnly) {
  struct Row {
    std::string_view pattern, label;
    bool match;
  };
  // A star may stand for nothing, as in "note-*" against "note-", and letter case counts. In
  // "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; against "axxbyy" no c is left for the
  // end, so it fails.
  const Row rows[] = {
      {"main", "main", true},       {"main", "Main", false},
      {"main", "main2", false},     {"note-*", "note-", true},
      {"note-*", "note-1234", true}, {"note-*", "Note-1", false},
      {"note-*", "xnote-1", false}, {"*", "", true},
      {"a*b*c", "axxbyyc", true},   {"a*b*c", "axxbyy", false},
  };
  for (const Row& r : rows) EXPECT_EQ(label_matches(r.pattern, r.label), r.match) << r.pattern << " " << r.label;
}

TEST(ShellPermissions, GrantsFollowTheWindowLabel) {
  struct Row {
    std::string_view key, label;
    bool allowed;
  };
  // A grant needs both a known key and a fitting label: close is allowed from main and from note
  // windows but not from "other", while hide is refused even from main.
  const Row rows[] = {
      {"plugin:window|close", "main", true},
      {"plugin:window|close", "note-6c0e", true},
      {"plugin:window|close", "other", false},
      {"plugin:window|hide", "main", false},
      {"plugin:window|destroy", "main", false},
      {"plugin:updater|check", "main", true},
      {"plugin:updater|check", "note-6c0e", false},
      {"plugin:opener|open_url", "main", false},
      {"plugin:fs|write_file", "main", false},
      {"plugin:fs|read_file", "note-1", true},
      {"plugin:window-state|save_window_state", "note-1", false},
      {"plugin:dialog|open", "main", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(shell_command_allowed(r.key, r.label), r.allowed) << r.key << " from " << r.label;
  }
}

TEST(ShellPermissions, TableHasNoDuplicateKeys) {
  std::set<std::string_view> keys;
  for (const ShellPermission& p : shell_permissions()) EXPECT_TRUE(keys.insert(p.key).second) << p.key;
  // The exact size makes every added or removed grant a deliberate change here too.
  EXPECT_EQ(keys.size(), 115u);
}

}  // namespace
}  // namespace orvelle::app

namespace orvelle::app {
namespace {

// The shell knows the application only through this description: it must carry the context.
TEST(ShellDescription, CarriesTheContextDownToTheShell) {
  platform::AppDescription app = shell_description();
  EXPECT_EQ(app.product_name, kProductName);
  EXPECT_EQ(app.version, kVersion);
  EXPECT_EQ(app.identifier, kIdentifier);
  EXPECT_EQ(app.scheme, kAppScheme);
  EXPECT_EQ(app.origin, std::string(kAppScheme) + "://app");
  EXPECT_EQ(app.content_security_policy, kContentSecurityPolicy);
  EXPECT_EQ(app.main_window_label, "main");
  // Checked with ASSERT because the lines below call it.
  ASSERT_TRUE(app.shell_call_allowed);
  EXPECT_TRUE(app.shell_call_allowed("plugin:updater|check", "main"));
  EXPECT_FALSE(app.shell_call_allowed("plugin:updater|check", "note-1"));
  EXPECT_FALSE(app.shell_call_allowed("plugin:window|hide", "main"));
}

}  // namespace
}  // namespace orvelle::app
