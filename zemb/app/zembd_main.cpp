// Headless server entry; replaced by the real one.
#include <cstdio>

int main() {
  std::puts("zembd: not built yet");
  return 0;
}
