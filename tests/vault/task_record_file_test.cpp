#include "vault/task_record_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_vault.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

// Every note written is found with its own records and stamp, and no other path is, in files
// of every size the lookup treats apart: none, a few, and many notes.
TEST(TaskRecordFile, FindsEveryNoteWrittenAndNoOther) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, size_t{20'000}}) {
    SCOPED_TRACE(count);
    TempVault vault;
    const std::filesystem::path file = vault.outside() / "catalogue.tasks";
    auto note = [&](size_t i) {
      return (vault.root() / ("F" + std::to_string(i % 37) + "/n" + std::to_string(i) + ".md"))
          .native();
    };
    auto records = [](size_t i) { return "records of " + std::to_string(i * 7919); };
    {
      auto out = TaskRecordFileWriter::create(file, vault.root());
      ASSERT_TRUE(out.ok());
      for (size_t i = 0; i < count; ++i) {
        FileStamp stamp;
        stamp.inode = i + 1;
        stamp.size = i * 3;
        (*out)->add(note(i), stamp, records(i));
      }
      ASSERT_TRUE((*out)->finish().ok());
    }
    const auto kept = TaskRecordFile::read(file, vault.root());
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), count);
    for (size_t i = 0; i < count; ++i) {
      const auto found = kept->find(note(i));
      ASSERT_TRUE(found) << note(i);
      EXPECT_EQ(found->records, records(i));
      EXPECT_EQ(found->path, note(i));
      EXPECT_EQ(found->stamp.inode, i + 1);
      EXPECT_EQ(found->stamp.size, i * 3);
    }
    for (size_t i = count; i < count + 2000; ++i) EXPECT_FALSE(kept->find(note(i))) << note(i);
    EXPECT_FALSE(kept->find(""));
  }
}

}  // namespace
}  // namespace orvelle::vault
