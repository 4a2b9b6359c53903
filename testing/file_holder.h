#ifndef ZEMB_TESTING_FILE_HOLDER_H_
#define ZEMB_TESTING_FILE_HOLDER_H_

// A file held open for writing by another process (header-only, tests only).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zemb::testing {

// A second process that holds a file open, as a writer that has not finished,
// until Release().
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 'n';
    if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) c = 'n';
    ::close(ready[0]);
    holding_ = c == 'y';
    release_ = release[1];
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }

  // Lets the child close the file and end; returns once it has.
  void Release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!::write(release_, &c, 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_FILE_HOLDER_H_
