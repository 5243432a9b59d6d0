#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--cli") == 0 && std::strcmp(argv[2], "--help") == 0) {
    std::puts("Usage: zentova --cli <family> <command> [options]");
    return 0;
  }
  std::fputs("Use --cli --help for usage.\n", stderr);
  return 2;
}
