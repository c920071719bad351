#include <cstdio>

int main() {
  std::fputs("lorvanta: the service is not assembled yet\n", stderr);
  return 1;
}
