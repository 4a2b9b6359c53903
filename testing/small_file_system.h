#ifndef ZEMB_TESTING_SMALL_FILE_SYSTEM_H_
#define ZEMB_TESTING_SMALL_FILE_SYSTEM_H_

// A small tmpfs mounted over a directory while the object lives, in a mount
// namespace of the test process's own (the programs it starts afterwards
// share it; nothing outlives the process), and a filler file that takes all
// its room while present. Needs root (CAP_SYS_ADMIN): a test that cannot
// mount fails. Linux only.

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace zemb::testing {

class SmallFileSystem {
 public:
  // `size` as tmpfs takes it ("64k", "2m"). Construct it on the test's own
  // thread before it starts any thread that is to see the mount.
  SmallFileSystem(const std::string& path, const std::string& size, const char* mode = "0755")
      : path_(path) {
    static const int private_namespace = [] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    }();
    if (private_namespace != 0) {
      error_ = std::string("no mount namespace of its own: ") + std::strerror(private_namespace);
      return;
    }
    const std::string options = "size=" + size + ",mode=" + mode;
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  // Why it is not mounted (needs root).
  const std::string& error() const { return error_; }

  // Takes all the room left (`name` in the file system's root).
  void Fill(const std::string& name = "filler") {
    std::FILE* filler = std::fopen((path_ + "/" + name).c_str(), "ab");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    // The rest of the last page.
    std::clearerr(filler);
    while (std::fwrite("f", 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }
  void Free(const std::string& name = "filler") { std::filesystem::remove(path_ + "/" + name); }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_SMALL_FILE_SYSTEM_H_
