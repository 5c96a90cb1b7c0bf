// Helpers for tests: scratch folders, files, and running the built programs
// the way a user does.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace testutil {

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeDir(const std::string& path);
// Names in a folder (no "." or ".."), sorted.
std::vector<std::string> ListDir(const std::string& path);

// A mebibyte, for the sizes of test data.
inline constexpr size_t kMiB = size_t{1} << 20;

// Runs `f` and returns the message of the VeskError it throws ("" if none).
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const VeskError& e) {
    return e.what();
  }
  return "";
}

// The file and reason a VeskError gives beside its message, as "<file>:
// <reason>" ("" if none is thrown).
template <typename F>
std::string ReasonOf(F&& f) {
  try {
    f();
  } catch (const VeskError& e) {
    return e.File() + ": " + e.Reason();
  }
  return "";
}

// Folder of the built programs (build/bin) and of the source tree.
std::string BinDir();
std::string SourceDir();
// The build folder and the cmake that configured it (installation tests).
std::string BuildDir();
std::string CMakeCommand();

struct RunResult {
  int exit_code = -1;  // 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[0] is the program path) in folder `cwd`,
// with the environment replaced by `env` (nothing inherited), standard input
// read from `stdin_path` (empty by default). Kills it after `timeout_seconds`.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env = {},
              int timeout_seconds = 60, const std::string& stdin_path = "/dev/null",
              bool as_test_user = false);

// Permission checks do not bind root, so the tests of them would prove
// nothing in a suite run as root (a root CI). There they run as the test
// user, the unprivileged "nobody"; otherwise as whoever runs the suite.
//
// Hands `path` and everything below it to the test user (nothing to do when
// the suite does not run as root), so that it is that user's own folder.
void GiveToTestUser(const std::string& path);
// Runs `fn` as the test user (in a child process when the suite runs as
// root) and returns the text it returns.
std::string AsTestUser(const std::function<std::string()>& fn);

// The environment of a user with a UTF-8 locale.
std::map<std::string, std::string> Utf8Env();

// Runs `work` on a thread with a 256 KiB stack and waits for it: code that
// recursed once per tree or nesting level would overflow that stack long
// before the deep inputs of the tests end.
void RunOnSmallStack(const std::function<void()>& work);

// A disk that fills up after `bytes` bytes of any one file, for the programs
// started while the object lives: writes beyond it fail with EFBIG instead
// of raising SIGXFSZ (an ignored signal stays ignored across exec). The limit
// is the whole test process's, so tests using it must not run concurrently
// in one process (GoogleTest runs them one after another).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long saved_cur_ = 0;
  void (*old_handler_)(int) = nullptr;
};

// CP1251 bytes of a UTF-8 literal (for fixtures with Cyrillic text).
std::string W(const std::string& utf8);

// One record of an input list as the publisher writes it, lines ended by CR
// LF: the marker, the title, original title and signature tags,
// `description_line` whole (tags included) as the fourth line, a year line
// and the closing tag. Texts are CP1251.
std::string InputRecord(const std::string& title, const std::string& original,
                        const std::string& sign, const std::string& description_line);
// An input list of these records between "<ListAll>" and "</ListAll>" lines.
std::string InputList(const std::vector<std::string>& records);

// Small dictionary texts (CP1251) the tests share: two languages, two
// translators, and companies of which one lies inside another ("Alfa" in
// "Alfa Pictures").
struct DictionaryTexts {
  std::string languages, translators, manufacturers;
};
const DictionaryTexts& SmallDictionaries();

// A UTF-8 text re-encoded as UTF-16 in either byte order, with or without a
// byte-order mark (for XML documents in UTF-16).
std::string Utf16(const std::string& utf8, bool big_endian, bool bom);

// The converter set up as a user has it: the executable copied into its own
// folder "app" together with the files given to it, run from another folder
// "work" where its output appears.
class ConverterSandbox {
 public:
  ConverterSandbox();
  // Writes a file beside the copied executable.
  void PutAppFile(const std::string& name, const std::string& bytes);
  // Copies the sample dictionaries and an options.ini naming them.
  void PutSampleDictionaries();
  // SmallDictionaries() and an options.ini.
  void PutSmallDictionaries();
  // Empty dictionaries and an options.ini (files only touch what they must).
  void PutEmptyDictionaries();
  RunResult RunConverter(const std::vector<std::string>& args = {},
                         const std::map<std::string, std::string>& env = Utf8Env());
  // From now on the sandbox belongs to the test user, and the converter runs
  // as that user (see GiveToTestUser).
  void UseTestUser();
  std::string AppDir() const { return dir_ / "app"; }
  std::string WorkDir() const { return dir_ / "work"; }
  std::string Exe() const { return AppDir() + "/veskxml2vlf"; }

 private:
  ScratchDir dir_;
  bool as_test_user_ = false;
};

}  // namespace testutil
