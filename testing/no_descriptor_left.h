#ifndef ZEMB_TESTING_NO_DESCRIPTOR_LEFT_H_
#define ZEMB_TESTING_NO_DESCRIPTOR_LEFT_H_

// While it lives, this process cannot open one more descriptor: the soft
// RLIMIT_NOFILE is lowered to the lowest free descriptor number, so every
// open, socket or pipe fails with EMFILE (header-only, tests only).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "zemb/core/errors.h"

namespace zemb::testing {

class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    WarmUpTypeChecks();
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoDescriptorLeft() { Release(); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

  // Whether the limit was lowered.
  bool active() const { return active_; }

  // Puts the limit back.
  void Release() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    active_ = false;
  }

 private:
  // UBSan checks the dynamic type of a polymorphic object once per type and
  // needs a pipe for that: the failures the code under test raises are
  // checked here first, while descriptors are left.
  static void WarmUpTypeChecks() {
    try {
      throw DescriptorsExhausted(Erro::Format("%s", "warm-up"));
    } catch (const DescriptorsExhausted& e) {
      const Erro& as_erro = e;
      const std::exception& as_exception = e;
      (void)as_erro.what();
      (void)as_exception.what();
      (void)e.what();
    }
  }

  struct rlimit saved_ {};
  bool active_ = false;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_NO_DESCRIPTOR_LEFT_H_
