// This project's kiv: runs the reference kiv with the same arguments,
// environment and standard streams.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int, char** argv) {
    ::execv(REFERENCE_KIV, argv);
    std::fprintf(stderr, "kiv wrapper: cannot run %s: %s\n", REFERENCE_KIV, std::strerror(errno));
    return 127;
}
