#include "zemb/platform/thread.h"

#include <process.h>
#include <windows.h>

#include <memory>

namespace zemb::platform {
namespace {

unsigned __stdcall RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, size_t stack_size) {
  auto arg = std::make_unique<std::function<void()>>(std::move(body));
  // The runtime's thread start (it sets the C runtime up for the thread);
  // the stack size is the thread's committed size, as _beginthread takes it.
  const uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), RunBody,
                                            arg.get(), 0, nullptr);
  if (thread == 0) return false;
  arg.release();  // now owned by the thread
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));  // detached
  return true;
}

}  // namespace zemb::platform
