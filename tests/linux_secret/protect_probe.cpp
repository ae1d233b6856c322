// A program that protects and opens one secret the way Tessark does, for the keyring tests:
// each run is a process of its own, as the program's runs are.
//   protect_probe protect <text>        prints the stored text form (protect_text)
//   protect_probe unprotect <stored>    prints "value:<text>", or "absent"
//   protect_probe key <seconds>         asks the keyring for the key within that bound (making
//                                       none); prints the answer's status and the seconds taken
//   protect_probe plant <text>          stores text as the keyring's key item, as another
//                                       program (or a damaged keyring) might have left it
//   protect_probe item -                prints the keyring's key item as it is stored
#include <libsecret/secret.h>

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
    } else if (command == "plant" || command == "item") {
        // The item as the program names it: its schema and its one attribute.
        SecretSchema schema{};
        schema.name = "ch.morvane.tessark.DataProtection";
        schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        GError* error = nullptr;
        if (command == "plant" &&
            !secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted", argv[2], nullptr, &error,
                                        "purpose", "data-protection-key", nullptr)) {
            std::fprintf(stderr, "%s\n", error ? error->message : "not stored");
            return 1;
        }
        gchar* stored = secret_password_lookup_sync(&schema, nullptr, nullptr, "purpose", "data-protection-key", nullptr);
        std::printf("%s\n", stored ? stored : "(none)");
        secret_password_free(stored);
    } else {
        return 2;
    }
    return 0;
}
