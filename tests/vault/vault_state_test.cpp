/*
 * Exercises loading and saving of a vault's state file against a temporary vault on disk. The
 * tests separate a missing file, which yields defaults, from a present but unacceptable one, which
 * yields an error. Saves are checked both as raw text and by loading them back, and failed saves
 * must leave the disk as it was.
 */
#include "vault/vault_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_vault.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

TEST(VaultState, MissingFileGivesDefaultsAndCreatesNothing) {
  TempVault vault;
  auto state = load_vault_state(vault.root());
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, records::default_vault_state());
  EXPECT_FALSE(std::filesystem::exists(vault_state_file(vault.root())));
}

TEST(VaultState, SaveWritesAllKeysInOrderAndReadsBack) {
  TempVault vault;
  records::VaultState state = records::default_vault_state();
  state.last_open_note = "a.md";
  state.sidebar_width = 300.5;
  state.note_order["x"] = 2;
  ASSERT_TRUE(save_vault_state(vault.root(), state).ok());
  std::string text = TempVault::read(vault_state_file(vault.root()));
  // Searching backwards from position 0 can match only at the very start, so this pins the key
  // order, two-space indent and number format.
  EXPECT_EQ(text.rfind("{\n  \"last_open_note\": \"a.md\",\n  \"sidebar_width\": 300.5,", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"last_notebook\": null"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"tasks_layout\""), text.find("\"tasks_sort\""));
  EXPECT_EQ(*load_vault_state(vault.root()), state);
  EXPECT_EQ(TempVault::temporary_files(vault.root() / ".orvelle"), 0);
}

struct BadCase {
  std::string text;
  bool loads;
};

class StateFileTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(StateFileTest, Loads) {
  TempVault vault;
  vault.write(".orvelle/state.json", GetParam().text);
  auto state = load_vault_state(vault.root());
  EXPECT_EQ(state.ok(), GetParam().loads) << GetParam().text;
  if (!state.ok()) {
    EXPECT_FALSE(state.error().empty());
  }
  // Loading must not rewrite the file, whether it was accepted or rejected.
  EXPECT_EQ(TempVault::read(vault_state_file(vault.root())), GetParam().text);
}

// The unknown "extra" key must not stop a load, but dropping "sidebar_collapsed" does, as a case
// below shows.
const std::string kMinimal =
    R"({"sidebar_width": 1, "notelist_width": 2, "sidebar_collapsed": true, "extra": [1]})";

// Whitespace after the closing brace is accepted, while a stray "x" there is not. An empty file is
// an error, unlike a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, StateFileTest,
    ::testing::Values(BadCase{kMinimal, true}, BadCase{kMinimal + "\n\r\n\t ", true},
                      BadCase{kMinimal + "x", false}, BadCase{"", false},
                      BadCase{"\"text\"", false},
                      BadCase{R"({"sidebar_width": 1, "notelist_width": 2})", false},
                      BadCase{"\xff", false}));

TEST(VaultState, SaveFailuresLeaveThingsAlone) {
  TempVault vault;
  auto file = vault.write(".orvelle/state.json", kMinimal);
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(save_vault_state(vault.root(), records::default_vault_state()).error(),
            "File is read-only");
  EXPECT_EQ(TempVault::read(file), kMinimal);

  // Deleting a read-only file needs write permission on its directory, not on the file, so the
  // earlier chmod does not block this.
  std::filesystem::remove_all(vault.root() / ".orvelle");
  EXPECT_FALSE(save_vault_state(vault.root(), records::default_vault_state()).ok());
  EXPECT_FALSE(std::filesystem::exists(vault.root() / ".orvelle"));
}

}  // namespace
}  // namespace orvelle::vault
