// Entry of the application. The window shell replaces this stand-in.
#include <cstdio>

int main() {
  std::puts("sonavel-survane " SURVANE_VERSION);
  return 0;
}
