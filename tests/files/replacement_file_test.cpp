// A file replaced through a temporary file beside it: in place whole, or not at all.
#include "core/files/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// Runs ReplacementFile on real files: create opens a temporary file beside the target, the test
// writes through its descriptor, and commit renames it over the target. create gives either the
// object or an errno value, and commit gives 0 or an errno value. Each test has a folder named
// after the process and the test, so runs do not meet. Several tests also list that folder,
// because a temporary file left behind is as much a failure as wrong bytes.
class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("replacement-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The read-only test takes away write permission on the folder. Without it back, remove_all
    // could not delete the entries.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes at offset 0 whatever the file position. ASSERT needs a void function and leaves only
  // this helper, so the calling test runs on after a failure.
  static void write(int fd, const std::string& bytes) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Everything in the folder: nothing may be left behind but the files a test made.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

TEST_F(ReplacementFileTest, CommitPutsTheNewBytesInPlaceWithTheOldMode) {
  const fs::path plan = folder_ / "bedroom.json";
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before
  // create runs. They are longer than "new", so a tail left over from them would show.
  std::ofstream(plan) << "old design, longer than the new one";
  // An unusual mode for a new file, so the check below shows that it was carried over from the old
  // one.
  chmod(plan.c_str(), 0640);
  auto made = ReplacementFile::create(plan, false);
  ASSERT_TRUE(std::holds_alternative<ReplacementFile>(made)) << std::get<int>(made);
  auto& replacement = std::get<ReplacementFile>(made);
  // The same folder means the same file system, which rename needs to swap the files in one step.
  EXPECT_EQ(replacement.temporaryPath().parent_path(), folder_);
  write(replacement.fd(), "new");
  EXPECT_EQ(read(plan), "old design, longer than the new one") << "untouched until commit";
  ASSERT_EQ(replacement.commit(), 0);
  EXPECT_EQ(read(plan), "new");
  struct stat info {};
  ASSERT_EQ(stat(plan.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"bedroom.json"});
}

TEST_F(ReplacementFileTest, KeepExistingDataStartsFromACopyAndANewFileFromNothing) {
  const fs::path plan = folder_ / "bedroom.json";
  std::ofstream(plan) << "0123456789";
  auto kept = ReplacementFile::create(plan, true);
  ASSERT_TRUE(std::holds_alternative<ReplacementFile>(kept));
  // Two bytes at offset 4 replace "4" and "5". The other eight can only come from the copy.
  ASSERT_EQ(pwrite(std::get<ReplacementFile>(kept).fd(), "AB", 2, 4), 2);
  ASSERT_EQ(std::get<ReplacementFile>(kept).commit(), 0);
  EXPECT_EQ(read(plan), "0123AB6789");

  const fs::path fresh = folder_ / "kitchen.json";
  // Asking to keep the data of a file that does not exist is no error: the copy is simply empty.
  auto made = ReplacementFile::create(fresh, true);
  ASSERT_TRUE(std::holds_alternative<ReplacementFile>(made));
  EXPECT_FALSE(fs::exists(fresh)) << "nothing appears before commit";
  ASSERT_EQ(std::get<ReplacementFile>(made).commit(), 0);
  EXPECT_EQ(read(fresh), "");
}

TEST_F(ReplacementFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  const fs::path plan = folder_ / "bedroom.json";
  std::ofstream(plan) << "old";
  {
    // Dropped after writing: as if the page went away or its write failed.
    auto made = ReplacementFile::create(plan, false);
    // No commit follows, so the end of this scope has to remove the temporary file and its partial
    // bytes.
    write(std::get<ReplacementFile>(made).fd(), "half of a new desi");
  }
  EXPECT_EQ(read(plan), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"bedroom.json"});
  {
    // The rename fails (its temporary file was taken away): an error, the old file stays.
    auto made = ReplacementFile::create(plan, false);
    auto& replacement = std::get<ReplacementFile>(made);
    write(replacement.fd(), "new");
    fs::remove(replacement.temporaryPath());
    EXPECT_EQ(replacement.commit(), ENOENT);
    // A failed commit uses up the object too. A second call reports EBADF, the error for a
    // descriptor that is not open, and does not try the rename again.
    EXPECT_EQ(replacement.commit(), EBADF) << "once only";
  }
  EXPECT_EQ(read(plan), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"bedroom.json"});

  // Things that are not a file to replace.
  fs::create_directory(folder_ / "folder.json");
  EXPECT_EQ(std::get<int>(ReplacementFile::create(folder_ / "folder.json", false)), EISDIR);
  // The parent folder must already exist, as create does not make it.
  EXPECT_EQ(std::get<int>(ReplacementFile::create(folder_ / "gone" / "a.json", false)), ENOENT);
}

TEST_F(ReplacementFileTest, AReadOnlyFolderRefusesBeforeAnyByteIsWritten) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders; e2e_file_access checks a read-only mount";
  const fs::path plan = folder_ / "bedroom.json";
  std::ofstream(plan) << "old";
  // Without write permission on the folder no temporary file can be made there, so create fails
  // although the plan itself is still writable and readable.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  auto made = ReplacementFile::create(plan, true);
  ASSERT_TRUE(std::holds_alternative<int>(made));
  EXPECT_EQ(std::get<int>(made), EACCES);
  EXPECT_EQ(read(plan), "old");
}

TEST_F(ReplacementFileTest, ALinkIsFollowedAndStaysALink) {
  const fs::path plan = folder_ / "bedroom.json";
  const fs::path link = folder_ / "current.json";
  std::ofstream(plan) << "old";
  // The link holds only the name "bedroom.json", which counts from the link's own folder and not
  // from the working folder.
  fs::create_symlink(plan.filename(), link);
  auto made = ReplacementFile::create(link, false);
  ASSERT_TRUE(std::holds_alternative<ReplacementFile>(made));
  write(std::get<ReplacementFile>(made).fd(), "new");
  ASSERT_EQ(std::get<ReplacementFile>(made).commit(), 0);
  // A rename onto the link's own path would turn it into a plain file and leave the plan at "old".
  // The two checks together rule that out.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(plan), "new");
}

}  // namespace
}  // namespace kelvora
