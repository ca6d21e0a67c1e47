// dos's files by name, as AROS has them: in ENV: (on AROS the real assign, on
// the stand-in a scratch folder of the test's), a file written and read back,
// the faults of a missing name, of a folder opened as a file and of a name
// taken, a Rename that replaces nothing, and a DeleteFile of an empty folder;
// on the stand-in also an assign that is not there.
#include "aros/dos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if !defined(__AROS__)
#include <sys/stat.h>

#include "aros/standin/vm/vm.h"
#include "tests/support/files.h"
#endif

namespace aros {
namespace {

constexpr char FOLDER[] = "ENV:veltor-dos-test";
constexpr char A[] = "ENV:veltor-dos-test/a";
constexpr char B[] = "ENV:veltor-dos-test/b";
constexpr char SUB[] = "ENV:veltor-dos-test/sub";

bool write_file(const char* name, const char* text) {
  BPTR file = Open(name, MODE_NEWFILE);
  if (file == 0) return false;
  LONG length = static_cast<LONG>(std::strlen(text));
  bool whole = Write(file, text, length) == length;
  return Close(file) && whole;
}

std::string read_file(const char* name) {
  BPTR file = Open(name, MODE_OLDFILE);
  if (file == 0) return "(fault " + std::to_string(IoErr()) + ")";
  char buffer[64];
  LONG n = Read(file, buffer, sizeof buffer);
  Close(file);
  return n < 0 ? "(read failed)" : std::string(buffer, static_cast<std::size_t>(n));
}

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(__AROS__)
    env = veltor::testing::temp_path("env");
    ::mkdir(env.c_str(), 0755);
    vm::set_assign_folders(nullptr, env.c_str());
#endif
    BPTR lock = CreateDir(FOLDER);
    ASSERT_NE(lock, 0u) << IoErr();
    UnLock(lock);
  }
  void TearDown() override {
    for (const char* name : {A, B, SUB, FOLDER}) DeleteFile(name);
#if !defined(__AROS__)
    vm::set_assign_folders(nullptr, nullptr);
#endif
  }
  std::string env;
};

TEST_F(DosFiles, WritesReadsAndSaysWhyNot) {
  ASSERT_TRUE(write_file(A, "-99.874\n"));
  EXPECT_EQ(read_file(A), "-99.874\n");
  EXPECT_TRUE(write_file(A, "1\n")) << "a new file replaces one of its name";
  EXPECT_EQ(read_file(A), "1\n");

  EXPECT_EQ(Open(B, MODE_OLDFILE), 0u);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
  EXPECT_EQ(Open(FOLDER, MODE_OLDFILE), 0u);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
  EXPECT_EQ(CreateDir(FOLDER), 0u);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
}

TEST_F(DosFiles, RenameReplacesNothingAndDeleteTakesAnEmptyFolder) {
  ASSERT_TRUE(write_file(A, "a\n"));
  ASSERT_TRUE(write_file(B, "b\n"));
  EXPECT_EQ(Rename(A, B), 0);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
  EXPECT_EQ(read_file(B), "b\n");
  ASSERT_TRUE(DeleteFile(B));
  EXPECT_NE(Rename(A, B), 0);
  EXPECT_EQ(read_file(B), "a\n");
  EXPECT_EQ(Open(A, MODE_OLDFILE), 0u);

  BPTR lock = CreateDir(SUB);
  ASSERT_NE(lock, 0u);
  UnLock(lock);
  EXPECT_TRUE(DeleteFile(SUB));
  EXPECT_EQ(Open(SUB, MODE_OLDFILE), 0u);
  EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
}

#if !defined(__AROS__)
TEST_F(DosFiles, AnAssignThatIsNotThereIsNotMounted) {
  EXPECT_EQ(Open("ENVARC:veltor/drift", MODE_OLDFILE), 0u);
  EXPECT_EQ(IoErr(), ERROR_DEVICE_NOT_MOUNTED);
  EXPECT_EQ(Open("NOSUCH:x", MODE_NEWFILE), 0u);
  EXPECT_EQ(IoErr(), ERROR_DEVICE_NOT_MOUNTED);
  EXPECT_EQ(read_file("env:veltor-dos-test/a"), "(fault 205)") << "an assign in any case";
}
#endif

}  // namespace
}  // namespace aros
