/*
 * Drives the open and save dialogs through a file of prepared answers instead of a window. The
 * fixture points ORVELLE_DIALOG_ANSWERS at a file in its own folder and sets ORVELLE_AUTOMATION; a
 * test writes lines there, and each dialog call takes one line from the front. Tabs part the paths
 * of a line, and the answer reaches the callback as JSON. Chosen paths are also admitted to the
 * global FileScope, which outlives the single test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dialogs.h"
#include "platform/file_scope.h"

namespace orvelle::platform {
namespace {

namespace fs = std::filesystem;

class DialogPreset : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's answers.
    dir_ = fs::temp_directory_path() / ("orvelle-dialog-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    answers_ = dir_ / "answers";
    ::setenv("ORVELLE_DIALOG_ANSWERS", answers_.c_str(), 1);
    ::setenv("ORVELLE_AUTOMATION", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("ORVELLE_DIALOG_ANSWERS");
    ::unsetenv("ORVELLE_AUTOMATION");
    fs::remove_all(dir_);
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // dialog reads it.
  void write(const std::string& text) { std::ofstream(answers_) << text; }
  std::string rest() {
    std::ifstream in(answers_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The preset path answers at once; the real chooser (which needs a display) never opens.
  std::string open(const nlohmann::json& options) {
    // This marker survives if the callback did not run before the call returned, and the
    // comparison then fails.
    std::string answer = "<none>";
    show_open_dialog(nullptr, options, [&](bool ok, std::string json) {
      EXPECT_TRUE(ok);
      answer = std::move(json);
    });
    return answer;
  }

  fs::path dir_;
  fs::path answers_;
};

// A folder whose name is not UTF-8 (the chooser hands names over as the disk has them) still
// gives the page an answer it can read.
TEST_F(DialogPreset, ANameThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
  // A lone FF byte is not valid UTF-8; the expected name has EF BF BD, the replacement character
  // U+FFFD, in its place.
  const std::string folder = (dir_ / "Notes\xff").string();
  write(folder + "\n" + folder + "\t" + (dir_ / "b.md").string() + "\n");
  const std::string readable = (dir_ / "Notes\xef\xbf\xbd").string();
  EXPECT_EQ(open({{"directory", true}}), nlohmann::json(readable).dump());
  EXPECT_EQ(open({{"multiple", true}}),
            nlohmann::json::array({readable, (dir_ / "b.md").string()}).dump());
}

TEST_F(DialogPreset, AnswersTakeLinesFromTheFrontAndAdmitThePaths) {
  const std::string vault = (dir_ / "vault").string();
  const std::string note = (dir_ / "a.md").string();
  write(vault + "\n\n" + note + "\t" + (dir_ / "b.md").string() + "\n");

  EXPECT_EQ(open({{"directory", true}}), nlohmann::json(vault).dump());
  EXPECT_TRUE(FileScope::global().is_allowed(vault + "/deep/x.md"));
  EXPECT_EQ(open({}), "null");  // an empty line is a cancel
  EXPECT_EQ(open({{"multiple", true}}),
            nlohmann::json::array({note, (dir_ / "b.md").string()}).dump());
  EXPECT_TRUE(FileScope::global().is_allowed(note));
  EXPECT_EQ(rest(), "");
}

TEST_F(DialogPreset, ASingleChoiceTakesTheFirstPathOfALine) {
  // The whole first line is used up, so /two is dropped and does not answer the next dialog.
  write("/one\t/two\n/three\n");
  EXPECT_EQ(open({}), "\"/one\"");
  EXPECT_EQ(rest(), "/three\n");
}

TEST_F(DialogPreset, SaveDialogsAdmitTheChosenFile) {
  const std::string target = (dir_ / "export.md").string();
  write(target + "\n");
  std::string answer;
  show_save_dialog(nullptr, {}, [&](bool, std::string json) { answer = std::move(json); });
  EXPECT_EQ(answer, nlohmann::json(target).dump());
  EXPECT_TRUE(FileScope::global().is_allowed(target));
}

}  // namespace
}  // namespace orvelle::platform
