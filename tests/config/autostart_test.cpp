/*
 * Checks the desktop entry that starts the program with the user's session. The first suite takes
 * difficult program paths and compares the Exec line as written, then reads the file back with
 * GLib to recover the path. The second works on files in a temporary configuration folder:
 * creating, replacing, leaving and removing the entry, and the errors of each. The last goes
 * through set_general_settings, where the settings are saved first and the entry follows.
 */
#include "config/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_bytes;
using testing::SettingsOpsTest;
using testing::TempConfigHome;
using testing::write_bytes;

struct QuotingCase {
  const char* name;
  std::string path;
  std::string exec_line;  // as it stands in the file
};

class ExecQuotingTest : public TempConfigHome, public ::testing::WithParamInterface<QuotingCase> {
 protected:
  // The path under test comes from the parameter; the other fields are fixed and play no part in
  // the quoting.
  AutostartEntry entry() const {
    return AutostartEntry{root_ / "autostart" / "app.desktop", "Orvelle", "orvelle",
                          GetParam().path};
  }
};

// Returns the first line that begins with `key`, without its line break, or an empty string. The
// line break in the search keeps "Exec=" from matching inside "TryExec=", but it also means the
// very first line of the text cannot be found.
std::string line_starting(const std::string& text, std::string_view key) {
  size_t at = text.find("\n" + std::string(key));
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST_P(ExecQuotingTest, ExecLineIsQuotedAndEscaped) {
  EXPECT_EQ(line_starting(autostart_entry_text(entry()), "Exec="), GetParam().exec_line);
}

// What a session does with the entry: GKeyFile undoes the string escapes, %% becomes %, and
// the shell-style quoting is undone; exactly the program's path must come out.
TEST_P(ExecQuotingTest, ASessionReadsBackTheProgramsPath) {
  ASSERT_TRUE(write_autostart_entry(entry()).ok());
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().file.c_str(), G_KEY_FILE_NONE, &error))
      << error->message;
  // g_key_file_get_string undoes the escapes of the file format, so two backslashes in the file
  // come out as one. The shell-style quotes and the doubled percent signs are still there.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  ASSERT_NE(exec, nullptr) << error->message;
  gchar* try_exec = g_key_file_get_string(file, "Desktop Entry", "TryExec", &error);
  ASSERT_NE(try_exec, nullptr) << error->message;
  // TryExec holds a bare path without quotes or doubled percent signs, so undoing the string
  // escapes must already give the path.
  EXPECT_EQ(std::string(try_exec), GetParam().path);

  std::string command = exec;
  // Removes one sign of each pair and goes on behind the other, so the remaining sign is not
  // paired again: "%%%%" becomes "%%", not "%".
  for (size_t at = command.find("%%"); at != std::string::npos; at = command.find("%%", at + 1)) {
    command.erase(at, 1);
  }
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, &error)) << error->message;
  // One argument only: a path with a blank, such as "/opt/My Apps/orvelle", would fall into two
  // without its quotes.
  ASSERT_EQ(argc, 1);
  EXPECT_EQ(std::string(argv[0]), GetParam().path);
  // The argument vector and its strings are freed together by g_strfreev; the two single strings
  // need g_free.
  g_strfreev(argv);
  g_free(exec);
  g_free(try_exec);
  g_key_file_free(file);
}

// Two layers of escaping add up. A double quote, dollar sign or backtick gets a backslash for the
// quoting, which the file format then doubles. A backslash becomes two and then four. A line break
// is written as \n by the file format alone, and a percent sign is doubled. The other shell signs
// need nothing inside double quotes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuotingTest,
    ::testing::Values(
        QuotingCase{"Plain", "/usr/bin/orvelle", R"(Exec="/usr/bin/orvelle")"},
        QuotingCase{"Blank", "/opt/My Apps/orvelle", R"(Exec="/opt/My Apps/orvelle")"},
        QuotingCase{"DoubleQuote", R"(/tmp/a"b/orvelle)", R"(Exec="/tmp/a\\"b/orvelle")"},
        QuotingCase{"Dollar", "/tmp/$HOME/orvelle", R"(Exec="/tmp/\\$HOME/orvelle")"},
        QuotingCase{"Backtick", "/tmp/`id`/orvelle", R"(Exec="/tmp/\\`id\\`/orvelle")"},
        QuotingCase{"Backslash", R"(/tmp/back\slash/orvelle)",
                    R"(Exec="/tmp/back\\\\slash/orvelle")"},
        QuotingCase{"Percent", "/tmp/100%/orvelle", R"(Exec="/tmp/100%%/orvelle")"},
        QuotingCase{"Newline", "/tmp/two\nlines/orvelle", R"(Exec="/tmp/two\nlines/orvelle")"},
        QuotingCase{"ShellSigns", "/tmp/it's;&|<>*?#()~/orvelle",
                    R"(Exec="/tmp/it's;&|<>*?#()~/orvelle")"}),
    [](const auto& info) { return std::string(info.param.name); });

class AutostartTest : public TempConfigHome {
 protected:
  fs::path folder() const { return root_ / "autostart"; }
  AutostartEntry entry() const {
    return AutostartEntry{folder() / "com.orvelle.app.desktop", "Orvelle", "orvelle",
                          "/usr/bin/orvelle"};
  }
};

TEST_F(AutostartTest, WritesTheWholeEntryIntoAFolderItCreates) {
  ASSERT_FALSE(fs::exists(folder()));
  ASSERT_TRUE(apply_autostart(true, AutostartLocation::at(entry())).ok());
  // The whole text is compared, so the order of the keys and the last line break count too.
  EXPECT_EQ(read_bytes(entry().file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Orvelle\n"
            "Exec=\"/usr/bin/orvelle\"\n"
            "TryExec=/usr/bin/orvelle\n"
            "Icon=orvelle\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The entry is the only name in the folder, so no temporary file was left beside it.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"com.orvelle.app.desktop"});
}

TEST_F(AutostartTest, ReplacesAStaleEntryThroughATemporaryFile) {
  fs::create_directories(folder());
  write_bytes(entry().file, "[Desktop Entry]\nExec=/old/place/orvelle\n");
  // A reader holding the old file keeps the old text: the entry is replaced, not rewritten.
  struct stat before {};
  ASSERT_EQ(::stat(entry().file.c_str(), &before), 0);
  ASSERT_TRUE(write_autostart_entry(entry()).ok());
  struct stat after {};
  ASSERT_EQ(::stat(entry().file.c_str(), &after), 0);
  // The new file is written while the old one still exists, so the two cannot share an inode
  // number. An equal number would mean the old file was written over in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_bytes(entry().file), autostart_entry_text(entry()));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"com.orvelle.app.desktop"});
}

TEST_F(AutostartTest, LeavesAnEntryThatIsAlreadyRight) {
  ASSERT_TRUE(write_autostart_entry(entry()).ok());
  struct stat before {};
  ASSERT_EQ(::stat(entry().file.c_str(), &before), 0);
  ASSERT_TRUE(write_autostart_entry(entry()).ok());
  struct stat after {};
  ASSERT_EQ(::stat(entry().file.c_str(), &after), 0);
  // The same inode shows that the second call did not replace a file whose text was already right.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(AutostartTest, AFailedWriteLeavesNoTemporaryFile) {
  // A folder in the entry's place cannot be replaced by the rename.
  fs::create_directories(entry().file / "inside");
  Status written = apply_autostart(true, AutostartLocation::at(entry()));
  ASSERT_FALSE(written.ok());
  // The reply begins with the fixed text and ends with the cause, so only its beginning is
  // compared here.
  EXPECT_TRUE(written.error().starts_with(kAutostartFailed)) << written.error();
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"com.orvelle.app.desktop"});
}

TEST_F(AutostartTest, AProgramPathThatIsNotUtf8IsRefused) {
  AutostartEntry bad = entry();
  // The byte 0xFF cannot occur in UTF-8, though Linux allows it in a file name.
  bad.executable = "/tmp/\xff/orvelle";
  Status written = apply_autostart(true, AutostartLocation::at(bad));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            std::string(kAutostartFailed) + "the program's path is not UTF-8 text");
  // The path is checked before anything is written.
  EXPECT_FALSE(fs::exists(entry().file));
}

TEST_F(AutostartTest, RemovesTheEntryAndAcceptsOneThatIsGone) {
  ASSERT_TRUE(write_autostart_entry(entry()).ok());
  ASSERT_TRUE(apply_autostart(false, AutostartLocation::at(entry())).ok());
  EXPECT_FALSE(fs::exists(entry().file));
  // Turning autostart off twice is no error, and neither is a folder that was never made: the
  // wanted state is already there.
  EXPECT_TRUE(apply_autostart(false, AutostartLocation::at(entry())).ok());
  EXPECT_TRUE(apply_autostart(false, AutostartLocation::at(AutostartEntry{
                                         root_ / "no-such-folder" / "x.desktop", "", "", ""}))
                  .ok());
}

TEST_F(AutostartTest, AFailedRemovalIsReported) {
  // On Linux unlink refuses a folder with "Is a directory", a failure that also happens for root,
  // unlike one caused by permissions.
  fs::create_directories(entry().file / "inside");
  Status removed = apply_autostart(false, AutostartLocation::at(entry()));
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), std::string(kAutostartFailed) + "Is a directory");
}

TEST_F(AutostartTest, TheUsersEntryStartsTheRunningProgram) {
  AutostartLocation user = AutostartLocation::user("com.orvelle.app", "Orvelle", "orvelle");
  // The fixture's folder serves as XDG_CONFIG_HOME, and the file is named after the application's
  // identifier.
  EXPECT_EQ(user.file().value(), root_ / "autostart" / "com.orvelle.app.desktop");
  Result<AutostartEntry> resolved = user.entry();
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // On Linux this link names the running program, here the test itself.
  EXPECT_EQ(resolved->executable, fs::read_symlink("/proc/self/exe"));
  ::setenv("XDG_CONFIG_HOME", (root_ / "elsewhere").c_str(), 1);
  EXPECT_EQ(user.file().value(), root_ / "elsewhere" / "autostart" / "com.orvelle.app.desktop")
      << "resolved anew on every call";
}

using GeneralAutostartTest = SettingsOpsTest;

// Sets autostart alone; the other general settings keep their defaults.
GeneralSettings general(bool autostart) {
  GeneralSettings values;
  values.autostart = autostart;
  return values;
}
GeneralSettings on() {
  return general(true);
}
GeneralSettings off() {
  return general(false);
}

TEST_F(GeneralAutostartTest, TheGeneralSettingsWriteAndRemoveTheEntry) {
  ASSERT_TRUE(set_general_settings(settings_, location(), on(), autostart()).ok());
  ASSERT_TRUE(fs::is_regular_file(autostart_file()));
  // The closing quote is left out of the search, so the check covers the start of the command and
  // not its end.
  EXPECT_NE(
      read_bytes(autostart_file()).find("Exec=\"" + fs::read_symlink("/proc/self/exe").string()),
      std::string::npos);
  EXPECT_TRUE(on_disk().autostart);

  ASSERT_TRUE(set_general_settings(settings_, location(), off(), autostart()).ok());
  EXPECT_FALSE(fs::exists(autostart_file()));
  EXPECT_FALSE(on_disk().autostart);
}

TEST_F(GeneralAutostartTest, AFailedSaveLeavesTheEntryAsItWas) {
  // Starts from a saved state with the entry present, so that a removal made too early would be
  // visible.
  ASSERT_TRUE(set_general_settings(settings_, location(), on(), autostart()).ok());
  fs::remove(settings_file());
  break_saves();
  Status set = set_general_settings(settings_, location(), off(), autostart());
  ASSERT_FALSE(set.ok());
  // The save comes first and its failure ends the call, so the entry still agrees with the last
  // saved setting.
  EXPECT_TRUE(fs::is_regular_file(autostart_file())) << "the file still says autostart is on";
}

TEST_F(GeneralAutostartTest, AFailedEntryIsTheReplyButTheSettingsStaySaved) {
  // A folder with content in the entry's place makes the rename fail, while the settings file can
  // still be written.
  fs::create_directories(autostart_file() / "inside");
  Status set = set_general_settings(settings_, location(), on(), autostart());
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(set.error().starts_with(kAutostartFailed)) << set.error();
  // The entry is written after the save, and its failure does not take the save back. The user
  // sees the error, and the file keeps the choice.
  EXPECT_TRUE(on_disk().autostart);
}

}  // namespace
}  // namespace orvelle::config
