/*
 * Checks which paths a FileScope lets through after grants for a file, a folder tree and a single
 * folder level. The rows run against one scope before the later grant and the ban change it, so
 * their order matters.
 */
#include "platform/file_scope.h"

#include <gtest/gtest.h>

namespace orvelle::platform {
namespace {

TEST(FileScope, GrantsReachWhatTheyNameAndNoFurther) {
  FileScope scope;
  scope.allow_file("/picked/note.md");
  scope.allow_directory("/vault", FileScope::Depth::Recursive);
  scope.allow_directory("/flat", FileScope::Depth::ThisOnly);
  struct Row {
    const char* path;
    bool allowed;
  };
  // The /vaultx row shows that a grant ends at a path separator, not at a matching prefix.
  const Row rows[] = {
      {"/picked/note.md", true},
      {"/picked/other.md", false},
      {"/vault", true},
      {"/vault/a.md", true},
      {"/vault/deep/b/c.png", true},
      {"/vault/.orvelle/attachments/x.png", false},  // a dot folder needs its own grant
      {"/vault/sub/.hidden", false},
      {"/vault/../etc/passwd", false},
      {"/vaultx/a.md", false},
      {"/flat/a.md", true},
      {"/flat/sub/a.md", false},
  };
  for (const Row& r : rows) EXPECT_EQ(scope.is_allowed(r.path), r.allowed) << r.path;
  scope.allow_directory("/vault/.orvelle", FileScope::Depth::Recursive);
  EXPECT_TRUE(scope.is_allowed("/vault/.orvelle/attachments/x.png"));
  // The ban wins over the recursive grant on /vault made earlier.
  scope.forbid("/vault/private");
  EXPECT_FALSE(scope.is_allowed("/vault/private/a.md"));
}

}  // namespace
}  // namespace orvelle::platform
