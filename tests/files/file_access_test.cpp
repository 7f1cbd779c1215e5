// Handles, picker kinds, error names and where dialogs start.
#include "core/files/file_errors.h"
#include "core/files/file_handles.h"
#include "core/files/picker_types.h"
#include "core/files/start_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// Checks the rules for files a page may reach: which token stands for which file, which picked
// names fit the offered types, which exception name an errno value gets, and where a dialog opens.
// The tests share no state. Three of them walk a table of cases and print the failing row. Only
// the start folder test makes files, under a temporary folder of its own that it removes at the
// end.
TEST(FileHandleTable, OneFileOneUnguessableTokenAndNothingElse) {
  FileHandleTable table;
  const std::string plan = table.grant("/home/u/plans/bedroom.json");
  // 32 lowercase hex digits leave room for 128 bits.
  EXPECT_EQ(plan.size(), 32u);
  EXPECT_EQ(plan.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same file under another spelling is the same handle; another file is not.
  EXPECT_EQ(table.grant("/home/u/plans/./x/../bedroom.json"), plan);
  const std::string other = table.grant("/home/u/plans/kitchen.json");
  EXPECT_NE(other, plan);
  EXPECT_EQ(table.find(plan), fs::path("/home/u/plans/bedroom.json"));
  // Tokens are only what was handed out: no prefix, case change or path reaches a file.
  for (const std::string& forged :
       {std::string(), plan.substr(0, 31), std::string("/home/u/plans/bedroom.json"),
        std::string(plan.size(), '0')}) {
    // One of these has the right length and only valid digits, so a check of form would let it
    // through. Only a lookup among the granted tokens turns it away.
    EXPECT_FALSE(table.find(forged)) << forged;
  }
  // A new table and the same path must give another token. That rules out tokens derived from the
  // path alone and counters that start afresh.
  EXPECT_NE(FileHandleTable().grant("/home/u/plans/bedroom.json"), plan)
      << "tokens must not be predictable";
}

// Extension or content type is enough by itself: "BEDROOM.KVPLAN" passes with no content type, and
// "plan" passes as application/json with no extension.
TEST(PickerTypes, ChosenFilesAreCheckedAgainstTheOfferedKinds) {
  const std::vector<PickerType> plans = {
      {"设计文件", {{"application/json", {".json", ".kvplan"}}}}};
  const std::vector<PickerType> images = {{"", {{"image/*", {}}}}};
  struct Case {
    const char* name;
    const char* contentType;
    const std::vector<PickerType>* types;
    // Decides whether the types bind: "notes.txt" as text/plain is refused for plans when this is
    // true and accepted when it is false.
    bool excludeAcceptAll;
    bool accepted;
  };
  // The cases point to these lists, so the lists must outlive the table.
  const std::vector<PickerType> none;
  const Case cases[] = {
      {"bedroom.json", "", &plans, true, true},
      {"BEDROOM.KVPLAN", "", &plans, true, true},        // extensions in any case
      {"plan", "application/json", &plans, true, true},  // by content type
      {"notes.txt", "text/plain", &plans, true, false},  // typed past the filter
      {"json", "", &plans, true, false},                 // the extension alone is no name
      {"notes.txt", "text/plain", &plans, false, true},  // "all files" was offered
      {"notes.txt", "text/plain", &none, false, true},   // no types: any file
      {"photo.bin", "image/png", &images, true, true},   // wildcard MIME
      {"photo.png", "", &images, true, false},           // a wildcard names no extension
      {"data.bin", "application/octet-stream", &images, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAcceptedByPicker(c.name, c.contentType, *c.types, c.excludeAcceptAll), c.accepted)
        << c.name << " " << c.contentType;
  }
}

TEST(FileErrors, ErrnoBecomesTheDomExceptionBrowsersUse) {
  struct Case {
    int code;
    // The same errno can mean different things by access: EACCES is NoModificationAllowedError for
    // a write but NotReadableError for a read.
    FileAccess access;
    const char* name;
  };
  const Case cases[] = {
      {ENOENT, FileAccess::Read, "NotFoundError"},
      {ENOTDIR, FileAccess::Write, "NotFoundError"},
      {ENOSPC, FileAccess::Write, "QuotaExceededError"},
      {EDQUOT, FileAccess::Write, "QuotaExceededError"},
      {EACCES, FileAccess::Write, "NoModificationAllowedError"},
      {EROFS, FileAccess::Write, "NoModificationAllowedError"},
      {EPERM, FileAccess::Write, "NoModificationAllowedError"},
      {EACCES, FileAccess::Read, "NotReadableError"},
      {EISDIR, FileAccess::Read, "TypeMismatchError"},
      {EIO, FileAccess::Write, "InvalidStateError"},
      {EIO, FileAccess::Read, "NotReadableError"},
  };
  for (const Case& c : cases) {
    const FileError error = fileErrorFromErrno(c.code, c.access, "write");
    EXPECT_EQ(error.name, c.name) << c.code;
    // rfind with position 0 matches only at the very start, so this is a prefix check. The text
    // after "write: " is left open.
    EXPECT_EQ(error.message.rfind("write: ", 0), 0u) << error.message;
  }
}

// The candidates have a fixed order: the folder of the file at hand, the named folder, the last
// picked one, Documents, home. Most rows drop the leading candidates so that the next one must
// win.
TEST(PickerStartFolder, WhereTheUserWorksNeverTheWorkingFolder) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id may have left.
  const fs::path root = fs::temp_directory_path() / ("start-folder-" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* folder : {"plans", "last", "Documents", "home", "named"})
    fs::create_directories(root / folder);
  // This file exists while "new.json" in the second case does not. Both expect the plans folder,
  // so only the parent folder has to exist.
  const auto plan = root / "plans" / "bedroom.json";
  std::ofstream(plan) << "{}";
  struct Case {
    const char* what;
    StartFolderChoices choices;
    // Empty when no candidate will do. The relative row expects this, since a relative path would
    // depend on the working folder.
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"the file at hand",
       {plan, root / "named", root / "last", root / "Documents", root / "home"},
       root / "plans"},
      {"a new file's folder",
       {root / "plans" / "new.json", {}, root / "last", {}, root / "home"},
       root / "plans"},
      {"a named folder",
       {{}, root / "named", root / "last", root / "Documents", root / "home"},
       root / "named"},
      {"the last picked folder",
       {{}, {}, root / "last", root / "Documents", root / "home"},
       root / "last"},
      {"Documents", {{}, {}, {}, root / "Documents", root / "home"}, root / "Documents"},
      {"gone folders skipped",
       {root / "gone" / "a.json", root / "gone", root / "gone", root / "gone", root / "home"},
       root / "home"},
      {"a relative folder is no start", {{}, {}, "plans", std::nullopt, "home"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pickerStartFolder(c.choices), c.expected) << c.what;
  fs::remove_all(root);
}

}  // namespace
}  // namespace kelvora
