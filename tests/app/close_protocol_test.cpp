/*
 * Checks whether a request to close a window hides it, destroys it or is refused. Each row builds
 * an AppState from two settings and the quitting flag, then passes the window label, the tray and
 * the edit state to decide_window_close. Hiding needs the exact label main, a shown tray, both
 * settings on and no quit under way; a running edit refuses the close before any of that counts. A
 * last test breaks the settings lock and expects an error result.
 */
#include "app/close_protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvelle::app {
namespace {

struct CloseRow {
  std::string_view label;
  TrayPresence tray;
  bool show_tray_icon;
  bool close_to_tray;
  bool quitting;
  McpEdit edit;
  std::optional<CloseAction> action;  // none: refused
};

// GoogleTest finds this by its name and argument type and uses it when a row fails; without it the
// row would be printed as raw bytes.
void PrintTo(const CloseRow& row, std::ostream* out) {
  *out << row.label << (row.tray == TrayPresence::Shown ? " tray-shown" : " no-tray")
       << " show=" << row.show_tray_icon << " close_to_tray=" << row.close_to_tray
       << " quitting=" << row.quitting << (row.edit == McpEdit::Running ? " mcp-edit" : "");
}

class DecideWindowClose : public ::testing::TestWithParam<CloseRow> {};

TEST_P(DecideWindowClose, HidesOnlyTheMainWindowToAShownTray) {
  const CloseRow& row = GetParam();
  records::AppConfig config;
  config.show_tray_icon = row.show_tray_icon;
  config.close_to_tray = row.close_to_tray;
  AppState state(std::move(config));
  state.quitting.store(row.quitting);

  Result<CloseAction> action = decide_window_close(state, row.label, row.tray, row.edit);
  // A refused row has no action to compare, so the test checks the message and returns before
  // *row.action is read.
  if (!row.action) {
    ASSERT_FALSE(action.ok());
    EXPECT_EQ(action.error(),
              "An MCP edit is still running. Wait for it to finish before closing.");
    return;
  }
  ASSERT_TRUE(action.ok()) << action.error();
  EXPECT_EQ(*action, *row.action);
}

constexpr auto Shown = TrayPresence::Shown;
constexpr auto Absent = TrayPresence::Absent;
constexpr auto Idle = McpEdit::Idle;
constexpr auto Running = McpEdit::Running;
constexpr auto Hide = CloseAction::Hide;
constexpr auto Destroy = CloseAction::Destroy;

// The first row meets every condition for hiding, and each of the next eight changes just one of
// them. The last row shows that a running edit also holds back a note window while the application
// is quitting.
INSTANTIATE_TEST_SUITE_P(
    Rules, DecideWindowClose,
    ::testing::Values(
        CloseRow{"main", Shown, true, true, false, Idle, Hide},
        CloseRow{"main", Shown, false, true, false, Idle, Destroy},
        CloseRow{"main", Shown, true, false, false, Idle, Destroy},
        CloseRow{"main", Shown, true, true, true, Idle, Destroy},  // the tray's quit
        // an icon no host shows (or none at all) would leave no way back to the window
        CloseRow{"main", Absent, true, true, false, Idle, Destroy},
        CloseRow{"note-1f2e", Shown, true, true, false, Idle, Destroy},
        CloseRow{"Main", Shown, true, true, false, Idle, Destroy},
        CloseRow{"main ", Shown, true, true, false, Idle, Destroy},
        CloseRow{"main", Shown, true, true, false, Running, std::nullopt},
        CloseRow{"note-1f2e", Absent, false, false, true, Running, std::nullopt}));

TEST(ShouldHideMainWindowToTray, APoisonedSettingsLockIsAnError) {
  records::AppConfig config;
  config.show_tray_icon = true;
  config.close_to_tray = true;
  AppState state(std::move(config));
  // An exception that leaves the callback marks the lock as poisoned. It still reaches the caller,
  // so it has to be expected here.
  EXPECT_THROW(
      (void)state.config.with([](records::AppConfig&) -> int { throw std::runtime_error("x"); }),
      std::runtime_error);
  Result<bool> hide = should_hide_main_window_to_tray(state, "main", TrayPresence::Shown);
  ASSERT_FALSE(hide.ok());
  EXPECT_EQ(hide.error(), "poisoned lock: another task failed inside");
  // Decisions that need no settings still answer.
  Result<bool> note = should_hide_main_window_to_tray(state, "note-1", TrayPresence::Shown);
  // The label "note-1" settles the answer before the settings are needed, so the poisoned lock
  // doesn't matter.
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(*note);
}

}  // namespace
}  // namespace orvelle::app
