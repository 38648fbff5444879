/*
 * Gives each test its own empty vault folder inside a temporary tree, so that files can be put
 * beside the vault as well as in it.
 */
#pragma once
// A small vault on disk and a grant over it, for the note tools.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mcp/mcp_fixture.h"
#include "records/mcp.h"

namespace orvelle::mcp::testing {

class NoteVault : public ::testing::Test {
 protected:
  NoteVault() {
    char buffer[PATH_MAX];
    fs::create_directories(tree_.root() / "vault");
    // The temporary folder may itself be reached through a link. The resolved form is kept, so
    // that tests can compare resolved paths with root().
    EXPECT_NE(::realpath((tree_.root() / "vault").c_str(), buffer), nullptr);
    root_ = buffer;
    grant_.id = std::string(32, 'a');
    grant_.root = root_.string();
    grant_.mode = records::Access::Read;
  }

  void put(const std::string& relative, std::string_view text) {
    write_text(root_ / relative, text);
  }
  void link(const std::string& target, const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }
  const fs::path& root() const { return root_; }
  fs::path outside() const { return tree_.root(); }

  TempTree tree_;
  fs::path root_;
  records::Grant grant_;
};

}  // namespace orvelle::mcp::testing
