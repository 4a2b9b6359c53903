#ifndef ZEMB_TESTING_AS_OTHER_USER_H_
#define ZEMB_TESTING_AS_OTHER_USER_H_

// Runs a piece of a test as another user in a child process (header-only,
// tests only). The tests run as root; the child drops to `nobody`.

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zemb::testing {

inline constexpr uid_t kNobody = 65534;

// Forks, drops the child to `uid` (group too, no supplementary groups), runs
// `body` there and returns what it returned: empty for success, else a
// message. The child is killed after `seconds` so a hang ends as a failure.
inline std::string AsOtherUser(const std::function<std::string()>& body, uid_t uid = kNobody,
                               unsigned seconds = 60) {
  int result[2];
  if (::pipe(result) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(result[0]);
    ::alarm(seconds);
    std::string message;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      message = "cannot drop to the other user";
    } else {
      message = body();
    }
    size_t done = 0;
    while (done < message.size()) {
      ssize_t n = ::write(result[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(result[0], buffer, sizeof buffer)) > 0)
    message.append(buffer, static_cast<size_t>(n));
  ::close(result[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status))
    return message + " (child killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  return message;
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_AS_OTHER_USER_H_
