#pragma once
// Tells a browser's native-messaging start from a desktop start by the arguments alone.
// Chromium-family browsers pass the extension's origin ("chrome-extension://<id>/", on Windows
// followed by a window handle), Firefox the path of the host manifest ("<host name>.json") and
// the add-on id. Every argument is looked at, whatever its position or their number.
#include <string>
#include <string_view>
#include <vector>

namespace tessark::nmh {

class NMHArgumentParser {
public:
    NMHArgumentParser(std::string host_name, std::string gecko_ext_id);

    // Whether any argument (after the program path) shows a native-messaging start.
    bool is_nmh_invocation(const std::vector<std::string>& arguments) const;

    // The three tests; each is false unless every value it compares is plausible.
    bool contains_gecko_ext_id(std::string_view argument) const;
    bool contains_nmh_name(std::string_view argument) const;
    bool is_a_chromium_extension_origin(std::string_view argument) const;

    // Every value is text longer than one character.
    static bool all_plausible(const std::vector<std::string_view>& values);

private:
    std::string host_name_;
    std::string gecko_ext_id_;
};

}  // namespace tessark::nmh
