// A child for the tests of the tests' own process support: what it does is
// chosen by its first argument.
//   args A B ...  writes each argument and a NUL, then "--\n", then each
//                 again (the system's own split, the same on POSIX)
//   exit N        exits with N
//   cat           copies standard input to standard output
//   sleep         sleeps for two minutes
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        std::string out;
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 2; i < argc; ++i) out.append(argv[i]).push_back('\0');
            if (pass == 0) out += "--\n";
        }
        return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
    }
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "cat") {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) std::fwrite(buf, 1, n, stdout);
        return 0;
    }
    if (mode == "sleep") {
        ::sleep(120);
        return 0;
    }
    return 2;
}
