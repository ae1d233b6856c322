// A program that protects and opens one secret the way Tessark does, for the keyring tests:
// each run is a process of its own, as the program's runs are.
//   protect_probe protect <text>        prints the stored text form (protect_text)
//   protect_probe unprotect <stored>    prints "value:<text>", or "absent"
//   protect_probe key <seconds>         asks the keyring for the key within that bound (making
//                                       none); prints the answer's status and the seconds taken
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "linux/platform/secret_service.h"
#include "tessark/base/util/protect.h"

int main(int argc, char** argv) {
    using namespace tessark;
    if (argc != 3) {
        std::fprintf(stderr, "usage: protect_probe protect|unprotect|key <argument>\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "protect") {
        std::printf("%s\n", protect::protect_text(argv[2]).c_str());
    } else if (command == "unprotect") {
        const auto value = protect::unprotect_text(argv[2]);
        std::printf("%s\n", value ? ("value:" + *value).c_str() : "absent");
    } else if (command == "key") {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = linux::secret_service::protection_key(false, std::stod(argv[2]));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s %.2f\n", linux::secret_service::status_name(answer.status), took.count());
    } else {
        return 2;
    }
    return 0;
}
