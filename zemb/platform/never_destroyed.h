#ifndef ZEMB_PLATFORM_NEVER_DESTROYED_H_
#define ZEMB_PLATFORM_NEVER_DESTROYED_H_

#include <new>

namespace zemb::platform {

// An object whose destructor never runs, for a function-local static that
// threads outliving the serving thread (the request workers) may still use
// while the process exits:
//   static NeverDestroyed<Table> table;
//   return table.get();
template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { ::new (storage_) T(); }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_NEVER_DESTROYED_H_
