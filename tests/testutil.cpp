/*
 * Gives tests temporary folders, fixture texts and a way to run a program and collect its exit
 * code and output. Run forks, starts the program with its output on two pipes and drains both
 * until they close or the time is up. ConverterSandbox builds on it: it lays out a scratch folder,
 * takes dictionary files and then runs the copied converter there. When the suite runs as root,
 * files have to be handed to the test user before a process that has switched to that user works
 * on them; for any other user both steps do nothing.
 */
#include "tests/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/codepage.h"

namespace testutil {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so the template is a writable string and is copied to
  // path_ only after the call. An empty TMPDIR counts as unset.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // Filesystem errors go to `ec`, because an exception must not leave a destructor. The walk
  // reaches a folder before its content, so the folder is opened up before the step into it. An
  // error ends the walk, but the removal is still tried.
  std::error_code ec;
  // Tests may have made parts read-only; give permissions back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  // Binary mode and stream iterators keep every byte, including CR LF and white space.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Follows links, so a link without a target counts as missing. Folders count as existing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Creates missing parents too, and an existing folder is no error.
void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

static std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The environment variable wins over the folder fixed at build time.
std::string BinDir() { return EnvOr("VESK_BIN_DIR", VESK_DEFAULT_BIN_DIR); }
std::string SourceDir() { return EnvOr("VESK_SOURCE_DIR", VESK_DEFAULT_SOURCE_DIR); }
std::string BuildDir() { return VESK_BUILD_DIR; }
std::string CMakeCommand() { return VESK_CMAKE_COMMAND; }

namespace {

struct TestUser {
  uid_t uid;
  gid_t gid;
};

TestUser TheTestUser() {
  const passwd* pw = getpwnam("nobody");
  // Falls back to id 65534 when the system has no such account.
  return pw != nullptr ? TestUser{pw->pw_uid, pw->pw_gid} : TestUser{65534, 65534};
}

// In a child process: becomes the test user when running as root.
bool BecomeTestUser(const TestUser& user) {
  if (geteuid() != 0) return true;
  // The order matters: setuid comes last, because a process that has given up root may no longer
  // change its groups. The last test confirms that root is really gone.
  return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0 &&
         geteuid() != 0;
}

}  // namespace

void GiveToTestUser(const std::string& path) {
  if (geteuid() != 0) return;
  const TestUser user = TheTestUser();
  auto give = [&](const std::string& p) {
    // lchown changes a link itself and not its target, so a link that points out of the folder
    // gives nothing else away.
    if (lchown(p.c_str(), user.uid, user.gid) != 0)
      throw std::runtime_error("cannot hand " + p + " to the test user");
  };
  give(path);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    give(it->path());
  // The folders above (the temporary folder) are open to every user.
}

// Without root, `fn` runs in this process and its exceptions reach the caller. With root it runs
// in a child: a standard exception comes back as "<exception: ...>" text, and changes that `fn`
// makes to variables are lost to the parent.
std::string AsTestUser(const std::function<std::string()>& fn) {
  if (geteuid() != 0) return fn();
  const TestUser user = TheTestUser();
  int result_pipe[2];
  // Close-on-exec keeps programs started by `fn` from holding the write end open, which would
  // delay the end of the parent's reading.
  if (pipe2(result_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(result_pipe[0]);
    std::string text;
    if (!BecomeTestUser(user)) {
      text = "<cannot become the test user>";
    } else {
      try {
        text = fn();
      } catch (const std::exception& e) {
        text = std::string("<exception: ") + e.what() + ">";
      }
    }
    // write may accept only part of a long text, so the loop continues from what was taken.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(result_pipe[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);  // no test teardown, no leak report of the parent's objects
  }
  // While the parent held this end open, its read loop would never see the end of the data.
  close(result_pipe[1]);
  std::string text;
  char buf[4096];
  // The pipe is emptied before waitpid; a child with more text than the pipe holds would otherwise
  // block while the parent waited for it.
  for (ssize_t n; (n = read(result_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(result_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After an abnormal end the text may be cut off, so it is dropped for a fixed message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<the test user's process failed>";
  return text;
}

// The argument and environment arrays are built before the fork, which leaves the child little
// more than system calls. execve does not search PATH, and a relative `program` is looked up from
// `cwd`, since chdir comes first. `stdin_path` is opened before that, so it is relative to the
// caller's folder.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env,
              int timeout_seconds, const std::string& stdin_path, bool as_test_user) {
  const TestUser user = TheTestUser();
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // A sanitizer variable given in `env` keeps that value; the suite's own value is added only
  // where `env` has none.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Sanitizer settings reach the programs under test, whatever env says.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name); v != nullptr && env.count(name) == 0)
      env_strings.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Pointers are taken only now that env_strings is complete, as further growth could move the
  // strings.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The input is opened before the user changes, so it needs only the suite's rights. Failures
    // in the child appear as exit codes: 125 for input or user, 126 for the folder, 127 for a
    // program that could not be started.
    const int in = open(stdin_path.c_str(), O_RDONLY);
    if (in < 0) _exit(125);
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps these three while
    // the original pipe ends close.
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (as_test_user && !BecomeTestUser(user)) _exit(125);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Both streams are watched together: reading one to its end first could block a program that had
  // filled the other pipe.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // Waits for the time left but at most a second: 250 ms left means 250, 30 s left means 1000.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
        errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, which returns the remaining data first and then 0; that 0
      // closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream can stay in the array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // The child is collected before the timeout is reported, so a killed program leaves no zombie
  // behind.
  waitpid(pid, &status, 0);
  if (killed) throw std::runtime_error(program + " did not finish within the time limit");
  // A program ended by SIGABRT (6) gives 134.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> Utf8Env() {
  return {{"LANG", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
}

// The thread gets only the address of `work`, which stays valid because the join comes before the
// return. `work` must not let an exception out, as nothing on that thread catches it.
void RunOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 256 * 1024) != 0)
    throw std::runtime_error("cannot set up a thread");
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_cur_ = limit.rlim_cur;
  // The signal is ignored before the limit drops, so no write can meet the limit while the signal
  // still ends the process. Only the soft limit changes, because an unprivileged process could not
  // raise a lowered hard limit again.
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Undoes the steps in reverse order: the limit goes back up before the old handler returns.
FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_cur_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, old_handler_);
}

std::string W(const std::string& utf8) { return cp::Utf8ToCp1251(utf8); }

// Texts are inserted as they are, without escaping, so a test can also pass markup or broken
// content.
std::string InputRecord(const std::string& title, const std::string& original,
                        const std::string& sign, const std::string& description_line) {
  return "<VeskList>\r\n<nameR>" + title + "</nameR>\r\n<nameO>" + original + "</nameO>\r\n<sign>" +
         sign + "</sign>\r\n" + description_line + "\r\n<year>2000</year>\r\n</VeskList>\r\n";
}

// Adds nothing between records; each must bring its own line end, as those from InputRecord do.
std::string InputList(const std::vector<std::string>& records) {
  std::string text = "<ListAll>\r\n";
  for (const std::string& record : records) text += record;
  return text + "</ListAll>\r\n";
}

const DictionaryTexts& SmallDictionaries() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const DictionaryTexts texts{W("Рус Русский;\r\nАнгл Английский;\r\n"),
                                     W("Сверчков;\r\nТучкин;\r\n"),
                                     "Alfa;\r\nAlfa Pictures;\r\nBeta;\r\n"};
  return texts;
}

std::string Utf16(const std::string& utf8, bool big_endian, bool bom) {
  std::string out;
  auto unit = [&](uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  if (bom) unit(0xFEFF);
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t c = cp::DecodeUtf8(utf8, pos);
    // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
    // bits 0x3D give D83D and lower ten bits 0x200 give DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

ConverterSandbox::ConverterSandbox() {
  MakeDir(AppDir());
  MakeDir(WorkDir());
  std::filesystem::copy_file(BinDir() + "/veskxml2vlf", Exe());
  // Replaces the copied mode: the owner gets all rights, others none.
  std::filesystem::permissions(Exe(), std::filesystem::perms::owner_all);
}

void ConverterSandbox::PutAppFile(const std::string& name, const std::string& bytes) {
  WriteFile(AppDir() + "/" + name, bytes);
}

void ConverterSandbox::PutSampleDictionaries() {
  for (const char* name : {"langs.txt", "Transl.txt", "manuf.txt"})
    PutAppFile(name, ReadFile(SourceDir() + "/samples/" + name));
  // An options.ini that a test has already put there is kept; the other two dictionary methods do
  // the same.
  if (!FileExists(AppDir() + "/options.ini")) PutAppFile("options.ini", "[Files]\r\n");
}

void ConverterSandbox::PutSmallDictionaries() {
  const DictionaryTexts& d = SmallDictionaries();
  PutAppFile("langs.txt", d.languages);
  PutAppFile("Transl.txt", d.translators);
  PutAppFile("manuf.txt", d.manufacturers);
  if (!FileExists(AppDir() + "/options.ini")) PutAppFile("options.ini", "[Files]\r\n");
}

void ConverterSandbox::PutEmptyDictionaries() {
  for (const char* name : {"langs.txt", "Transl.txt", "manuf.txt"}) PutAppFile(name, "");
  if (!FileExists(AppDir() + "/options.ini")) PutAppFile("options.ini", "[Files]\r\n");
}

// A converter still running after 60 seconds is killed and Run throws.
RunResult ConverterSandbox::RunConverter(const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  return Run(Exe(), args, WorkDir(), env, 60, "/dev/null", as_test_user_);
}

// Only what exists now changes owner, so files should be put in place before this call.
void ConverterSandbox::UseTestUser() {
  GiveToTestUser(dir_.Path());
  as_test_user_ = true;
}

}  // namespace testutil
