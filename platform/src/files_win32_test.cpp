/*
 * Windows-only tests of the platform layer. They cover long, non-ASCII and linked paths, replacing
 * a file that is open, error codes, locks held across processes, UTF-8 command-line arguments,
 * environment variables and output streams. Each WindowsFilesTest case works in its own temporary
 * folder. A test that needs a second process starts this same program through Child, which passes
 * a task and an output path in two environment variables and filters gtest down to
 * WindowsChild.Acts. The parent then polls that output file or waits for the child's exit status.
 */
#include "windows_api.h"
// after windows_api.h, which it needs
#include <winioctl.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_content.h"
#include "files_test_codes.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "temp_dir.h"

namespace platform {

// The Win32 error numbers that stand for each named kind of failure; kNotAFolder is the one
// checked here.
const int kNotFound = ERROR_FILE_NOT_FOUND;
const int kFolderAsFile = ERROR_ACCESS_DENIED;
const int kFileOnTheWay = ERROR_PATH_NOT_FOUND;
const int kNotEmpty = ERROR_DIR_NOT_EMPTY;
const int kNotAFolder = ERROR_DIRECTORY;
const int kLockHeld = ERROR_LOCK_VIOLATION;

namespace {

namespace fs = std::filesystem;
using vantae::testing::file_content;

// These must spell the same names that WindowsChild.Acts reads back with environment_variable.
constexpr wchar_t kChildTask[] = L"VANTAE_PLATFORM_TEST_CHILD";
constexpr wchar_t kChildOut[] = L"VANTAE_PLATFORM_TEST_CHILD_OUT";

class WindowsFilesTest : public ::testing::Test {
 protected:
  vantae::testing::TempDir temp_{"vantae-files-"};
  // Bound to temp_'s path, so it must stay declared after temp_, which is then built first.
  const fs::path& dir_ = temp_.path();
};

// Names read back from an open folder's listing.
std::map<std::string, FileKind> listing(Folder& folder) {
  // Keyed by name so that comparisons ignore the order of the listing.
  std::map<std::string, FileKind> seen;
  for (;;) {
    auto entry = folder.next();
    // Stops on an error as well as at the end, so a failed read shows up as a short listing.
    if (!entry || !*entry) break;
    // u8string yields char8_t text, hence the cast to compare with plain UTF-8 string literals.
    seen[reinterpret_cast<const char*>((*entry)->name.u8string().c_str())] = (*entry)->kind;
  }
  return seen;
}

// A running copy of this test program that runs WindowsChild.Acts with `task`.
class Child {
 public:
  Child(const std::wstring& task, const fs::path& out, const std::wstring& arguments) {
    // The buffer is cut down to the length GetModuleFileNameW returns.
    std::wstring exe(MAX_PATH * 4, L'\0');
    exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    // The program's path is quoted so that spaces in it survive; `arguments` goes in as given, so
    // callers do their own quoting.
    std::wstring command = L"\"" + exe + L"\" --gtest_filter=WindowsChild.Acts " + arguments;
    ::SetEnvironmentVariableW(kChildTask, task.c_str());
    ::SetEnvironmentVariableW(kChildOut, out.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A null environment makes the child inherit this process's, including the two variables just
    // set; clearing them afterwards keeps this process, and later children, from acting as a
    // child.
    started_ = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info) != 0;
    ::SetEnvironmentVariableW(kChildTask, nullptr);
    ::SetEnvironmentVariableW(kChildOut, nullptr);
    // Only the process handle is kept; the thread handle is not needed.
    if (started_) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Terminates and waits, so no child outlives the test that started it.
  ~Child() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
  }
  [[nodiscard]] bool started() const { return started_; }
  /// The exit status, or nullopt when the child is still running after `ms`.
  std::optional<DWORD> wait(DWORD ms) {
    // A timeout or a failed wait both give nullopt.
    if (::WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    return status;
  }
  void kill() { ::TerminateProcess(process_, 9); }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
};

// Waits until `path` holds `text`.
bool wait_for_content(const fs::path& path, const std::string& text) {
  // 2000 tries 10 ms apart: about 20 seconds before giving up.
  for (int i = 0; i < 2000; ++i) {
    if (file_content(path) == text) return true;
    ::Sleep(10);
  }
  return false;
}

// The child's side of the tests that start a copy of this program; skipped when run by itself.
TEST(WindowsChild, Acts) {
  const auto task = environment_variable("VANTAE_PLATFORM_TEST_CHILD");
  const auto out = environment_variable("VANTAE_PLATFORM_TEST_CHILD_OUT");
  if (!task || !out) GTEST_SKIP() << "only the child of another test does something here";
  const fs::path out_path = fs::u8path(*out);
  // Writes each argument on its own line; the parent drops the first line and compares the rest.
  if (*task == "arguments") {
    std::string text;
    for (const std::string& argument : command_line_arguments(0, nullptr)) text += argument + "\n";
    auto file = File::open(out_path, OpenMode::kTruncate);
    ASSERT_TRUE(file && file->write(text));
  } else if (*task == "lock") {
    auto file = File::open(out_path.parent_path() / "lock", OpenMode::kAppend);
    ASSERT_TRUE(file && file->try_lock_exclusive());
    auto told = File::open(out_path, OpenMode::kTruncate);
    ASSERT_TRUE(told && told->write("locked") && told->close());
    ::Sleep(INFINITE);
  }
}

TEST_F(WindowsFilesTest, PathsLongerThanMaxPathWork) {
  fs::path deep = dir_;
  // Five levels of 60 characters add 300 characters to the temporary folder's path, past MAX_PATH
  // (260).
  for (char c = 'a'; c < 'f'; ++c) deep /= std::string(60, c);
  ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));

  // The streamed message calls create_folders again, but gtest evaluates it only when the
  // assertion fails.
  ASSERT_TRUE(create_folders(deep / "sub")) << create_folders(deep / "sub").error().message();
  EXPECT_EQ(file_info(deep).value().kind, FileKind::kFolder);
  // "g" holds 4 bytes and "f" 3, so a size of 4 afterwards shows that "f" now has g's content.
  for (const auto& [name, text] : {std::pair{"f", "one"}, std::pair{"g", "two!"}}) {
    auto file = File::open(deep / name, OpenMode::kTruncate);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write(text));
    ASSERT_TRUE(file->close());
  }
  ASSERT_TRUE(replace_file(deep / "g", deep / "f"));
  EXPECT_FALSE(path_exists(deep / "g"));
  // "." and ".." pieces are resolved before the path reaches the system.
  auto reread = File::open(deep / "sub" / ".." / "." / "f", OpenMode::kRead);
  ASSERT_TRUE(reread) << reread.error().message();
  char buffer[16];
  // The 16-byte buffer is larger than the file, so one read returns all 4 bytes.
  EXPECT_EQ(reread->read(buffer, sizeof buffer).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "two!");
  ASSERT_TRUE(reread->close());
  EXPECT_EQ(file_info(deep / "f").value().size, 4u);

  {
    auto folder = Folder::open(deep);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(listing(*folder), (std::map<std::string, FileKind>{{"f", FileKind::kFile},
                                                                 {"sub", FileKind::kFolder}}));
    ASSERT_TRUE(folder->remove_file("f"));
    ASSERT_TRUE(folder->remove_empty_folder("sub"));
  }
  // Removes the levels innermost first, since each must be empty before its parent can go.
  for (fs::path level = deep; level != dir_; level = level.parent_path()) {
    ASSERT_TRUE(remove_empty_folder(level)) << level.string();
  }
  EXPECT_FALSE(path_exists(dir_ / std::string(60, 'a')));
}

// The system refuses to put a file in the place of one that is open (before the POSIX rename
// of newer systems); the refusal is an error and both files stay whole, never neither.
TEST_F(WindowsFilesTest, ReplaceOverAFileThatIsOpenKeepsBoth) {
  // Each temporary stream is closed at the end of its statement, before the files are opened
  // below.
  std::ofstream(dir_ / "old") << "old";
  std::ofstream(dir_ / "new") << "new";
  {
    auto reader = File::open(dir_ / "old", OpenMode::kRead);
    ASSERT_TRUE(reader);
    const auto replaced = replace_file(dir_ / "new", dir_ / "old");
    // Both outcomes are allowed. Either way the reader still reads "old" through the handle it
    // already has.
    if (replaced) {
      EXPECT_EQ(file_content(dir_ / "old"), "new");
    } else {
      EXPECT_EQ(replaced.error().message(), vantae::os_error_text(replaced.error().os_error()));
      EXPECT_EQ(file_content(dir_ / "old"), "old");
      EXPECT_EQ(file_content(dir_ / "new"), "new");
    }
    char buffer[8];
    ASSERT_EQ(reader->read(buffer, sizeof buffer).value(), 3u);
    EXPECT_EQ(std::string(buffer, 3), "old");
  }
  // Once the reader is closed, the replacement must succeed.
  ASSERT_TRUE(replace_file(dir_ / "new", dir_ / "old"));
  EXPECT_EQ(file_content(dir_ / "old"), "new");
  EXPECT_FALSE(path_exists(dir_ / "new"));
}

TEST_F(WindowsFilesTest, NonAsciiNamesRoundTrip) {
  // A name with accented Latin, CJK and an emoji outside the BMP. The same UTF-8 bytes must come
  // back from the listing after passing through the system's wide names.
  const fs::path name =
      fs::u8path("\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.txt");
  auto file = File::open(dir_ / name, OpenMode::kTruncate);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->write("x"));
  ASSERT_TRUE(file->close());
  auto folder = Folder::open(dir_);
  ASSERT_TRUE(folder);
  EXPECT_EQ(
      listing(*folder),
      (std::map<std::string, FileKind>{
          {"\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.txt", FileKind::kFile}}));
  ASSERT_TRUE(folder->remove_file(name));
  EXPECT_FALSE(path_exists(dir_ / name));
}

TEST_F(WindowsFilesTest, ErrorsCarryTheSystemsCode) {
  const auto file = File::open(dir_ / "missing", OpenMode::kRead);
  ASSERT_FALSE(file);
  // 2 is ERROR_FILE_NOT_FOUND. The message must name it and must not be an "Unknown error" text.
  EXPECT_TRUE(file.error().message().ends_with(" (os error 2)")) << file.error().message();
  EXPECT_FALSE(file.error().message().starts_with("Unknown error"));
  // A missing parent folder gives ERROR_PATH_NOT_FOUND (3) rather than 2.
  const auto folder = File::open(dir_ / "missing" / "file", OpenMode::kRead);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().ends_with(" (os error 3)")) << folder.error().message();
}

// An open folder holds its place: the system refuses to rename it until it is closed, so its
// path keeps naming the folder that the walk works in.
TEST_F(WindowsFilesTest, AnOpenFolderCannotBeMovedAway) {
  fs::create_directory(dir_ / "walk");
  const std::wstring from = (dir_ / "walk").native();
  const std::wstring to = (dir_ / "moved").native();
  {
    auto walk = Folder::open(dir_ / "walk");
    ASSERT_TRUE(walk);
    // Flags of 0: a plain rename, with no copying allowed.
    EXPECT_FALSE(::MoveFileExW(from.c_str(), to.c_str(), 0));
  }
  EXPECT_TRUE(::MoveFileExW(from.c_str(), to.c_str(), 0));
}

// Makes `link` a folder link to `target`: a symbolic link, or else a junction. False when the
// system can make neither.
bool make_folder_link(const fs::path& link, const fs::path& target) {
  // Tries a symbolic link first. The attributes are checked because a successful return alone does
  // not prove a link was made. The INVALID_FILE_ATTRIBUTES check is needed because that value has
  // every bit set, so it would also pass the reparse-point test.
  if (::CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  ::RemoveDirectoryW(link.c_str());
  // The junction is made by creating an empty folder and attaching mount-point reparse data to it.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE folder =
      ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (folder != INVALID_HANDLE_VALUE) {
    // A mount point's reparse data: tag, data length, reserved, then the substitute name
    // ("\??\" and the target) and the print name, each with its offset and length in bytes.
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * 2); };
    const WORD data_length = static_cast<WORD>(8 + bytes(substitute) + 2 + bytes(print) + 2);
    // Adds the 8 bytes of tag, data length and reserved word. The zero fill supplies both names'
    // terminators.
    std::vector<char> buffer(8 + data_length, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Data length, reserved, substitute offset 0 and length, then the print name's offset (just
    // past the substitute and its terminator) and its length. These 12 bytes sit at offset 4, so
    // the names start at 16.
    const WORD header[] = {
        data_length, 0, 0, bytes(substitute), static_cast<WORD>(bytes(substitute) + 2),
        bytes(print)};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, header, sizeof header);
    std::memcpy(buffer.data() + 16, substitute.data(), bytes(substitute));
    std::memcpy(buffer.data() + 16 + bytes(substitute) + 2, print.data(), bytes(print));
    DWORD returned = 0;
    made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                             static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) &&
           (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    ::CloseHandle(folder);
  }
  // A folder left behind by a failed junction is removed, so false leaves nothing at `link`.
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made;
}

// A folder link in a walk is reported as a link, never entered, refused as a folder, and its
// removal takes the link alone.
TEST_F(WindowsFilesTest, AReparsePointIsALinkThatIsNeverEntered) {
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "a") << "keep";
  fs::create_directory(dir_ / "walk");
  if (!make_folder_link(dir_ / "walk" / "to-outside", dir_ / "outside")) {
    // Wine 8 answers CreateSymbolicLinkW with success but makes nothing, and refuses
    // FSCTL_SET_REPARSE_POINT: there this case cannot run.
    GTEST_SKIP() << "this system makes neither a symbolic link nor a junction";
  }
  // link_info looks at the link itself, while file_info follows it to the folder.
  EXPECT_EQ(link_info(dir_ / "walk" / "to-outside").value().kind, FileKind::kLink);
  EXPECT_EQ(file_info(dir_ / "walk" / "to-outside").value().kind, FileKind::kFolder);
  auto walk = Folder::open(dir_ / "walk");
  ASSERT_TRUE(walk);
  EXPECT_EQ(listing(*walk), (std::map<std::string, FileKind>{{"to-outside", FileKind::kLink}}));
  // Opening the link as a folder gives an empty value, not an error: the walk does not enter it.
  EXPECT_EQ(walk->open_folder("to-outside").value(), std::nullopt);
  EXPECT_EQ(walk->remove_empty_folder("to-outside").error().os_error(), kNotAFolder);
  // Removing it as a file takes the link only; the target's file keeps its content.
  ASSERT_TRUE(walk->remove_file("to-outside"));
  EXPECT_FALSE(path_exists(dir_ / "walk" / "to-outside"));
  EXPECT_EQ(file_content(dir_ / "outside" / "a"), "keep");
}

TEST_F(WindowsFilesTest, ARemovedReadOnlyFileGoes) {
  std::ofstream(dir_ / "read-only") << "x";
  // The read-only attribute must not stop remove_file.
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(remove_file(dir_ / "read-only")) << remove_file(dir_ / "read-only").error().message();
  EXPECT_FALSE(path_exists(dir_ / "read-only"));
}

// The system drops a killed holder's lock.
TEST_F(WindowsFilesTest, ExclusiveLockDiesWithItsProcess) {
  Child holder(L"lock", dir_ / "told", L"");
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(wait_for_content(dir_ / "told", "locked"));
  auto other = File::open(dir_ / "lock", OpenMode::kAppend);
  ASSERT_TRUE(other);
  // The lock the child holds makes this second handle's attempt fail, with held_elsewhere set.
  const auto refused = other->try_lock_exclusive();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held_elsewhere);
  holder.kill();
  // Waits up to 10 seconds for the killed child to exit before checking that the lock is free.
  ASSERT_TRUE(holder.wait(10000));
  EXPECT_TRUE(other->try_lock_exclusive());
}

TEST(WindowsCommandLine, ArgumentsArriveAsUtf8) {
  vantae::testing::TempDir temp("vantae-args-");
  const fs::path out = temp.path() / "arguments";
  // A lone surrogate, which no UTF-8 text can hold, comes out as U+FFFD.
  Child child(L"arguments", out, L"\"caf\u00e9 \u65e5\u672c\" plain \U0001F600 \"\xD800x\" \"\"");
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait(60000), 0u);
  const std::string text = file_content(out);
  // One line per argument. The empty argument gives the final empty line, and U+FFFD is EF BF BD
  // in UTF-8.
  const std::string expected =
      "--gtest_filter=WindowsChild.Acts\ncaf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\nplain\n"
      "\xF0\x9F\x98\x80\n\xEF\xBF\xBDx\n\n";
  // The first line is the program's path, which is skipped.
  ASSERT_NE(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n') + 1), expected);
}

TEST(WindowsEnvironment, SetSetButEmptyAndUnset) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VANTAE_FILES_TEST_VALUE", L"caf\u00e9"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VANTAE_FILES_TEST_EMPTY", L""));
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_VALUE"), "caf\xC3\xA9");
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_EMPTY"), "");
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_UNSET_NAME"), std::nullopt);
  // 5000 characters must come back whole. Widening the text byte by byte is exact because it is
  // all ASCII.
  const std::string long_value(5000, 'v');
  ASSERT_TRUE(::SetEnvironmentVariableW(
      L"VANTAE_FILES_TEST_VALUE", std::wstring(long_value.begin(), long_value.end()).c_str()));
  EXPECT_EQ(environment_variable("VANTAE_FILES_TEST_VALUE"), long_value);
  ::SetEnvironmentVariableW(L"VANTAE_FILES_TEST_VALUE", nullptr);
  ::SetEnvironmentVariableW(L"VANTAE_FILES_TEST_EMPTY", nullptr);
}

TEST(WindowsOutputStream, NeverOpenedLostReaderAndWholeWrites) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  // The stream takes the raw pipe handle as an integer.
  const OutputStream stream(reinterpret_cast<std::intptr_t>(write_end));
  EXPECT_EQ(stream.write("line\n").value(), Written::kAll);
  char buffer[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "line\n");
  EXPECT_FALSE(stream.is_terminal());
  ::CloseHandle(read_end);
  const auto lost = stream.write("x");
  ASSERT_FALSE(lost);
  const int code = lost.error().os_error();
  EXPECT_TRUE(code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) << code;
  EXPECT_EQ(lost.error().message(), vantae::os_error_text(code));
  // Called only to show that it returns without failing when the reader is gone.
  stream.write_best_effort("ignored");
  ::CloseHandle(write_end);
  // Both 0 and -1 (INVALID_HANDLE_VALUE) count as a stream that was never opened.
  for (const std::intptr_t never : {std::intptr_t{0}, std::intptr_t{-1}}) {
    EXPECT_EQ(OutputStream(never).write("x").value(), Written::kNotOpen);
  }
}

TEST(WindowsOutputStream, AMissingStandardStreamGetsTheNullDevice) {
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
  EXPECT_EQ(OutputStream::standard(StandardStream::kError).write("x").value(), Written::kNotOpen);
  // Gives the now-missing standard error a fresh handle. The saved handle is restored before any
  // assertion, so a failing check cannot leave the process without standard error.
  open_missing_standard_streams();
  const HANDLE opened = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  EXPECT_NE(opened, saved);
  // A write to the new handle is fully accepted.
  EXPECT_EQ(OutputStream(reinterpret_cast<std::intptr_t>(opened)).write("dropped").value(),
            Written::kAll);
  ::CloseHandle(opened);
}

}  // namespace
}  // namespace platform
