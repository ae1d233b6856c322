#pragma once
// The user-scope registration of the Linux program with the desktop and the browsers
// (`tessark --register`, undone by `--unregister`):
//   - the desktop entry "tessark.desktop" in $XDG_DATA_HOME/applications, which handles the
//     "tk:" links and DOZ files (MimeType=x-scheme-handler/tk;application/x-tessark-doz;);
//   - the DOZ type ("*.doz") in $XDG_DATA_HOME/mime/packages;
//   - the entry as the default handler of both in $XDG_CONFIG_HOME/mimeapps.list, the file that
//     `xdg-mime default` writes (other entries stay as they are);
//   - the native-messaging host manifests in the browsers' per-user folders.
// The desktop's caches (update-mime-database, update-desktop-database) are refreshed when those
// programs are installed.
#include <filesystem>
#include <string>
#include <vector>

namespace tessark::linux {

inline constexpr const char* DESKTOP_ENTRY = "tessark.desktop";
inline constexpr const char* DOZ_MIME_TYPE = "application/x-tessark-doz";
inline constexpr const char* TK_SCHEME_TYPE = "x-scheme-handler/tk";

struct UserFolders {
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path home;
    // $XDG_DATA_DIRS, else /usr/local/share and /usr/share: where installed desktop entries lie.
    std::vector<std::filesystem::path> data_dirs;
};
UserFolders user_folders();

// The per-user folders of the browsers' native-messaging host manifests, by the name of the
// manifest folder the build writes (bin/nmh/<browser>/).
std::vector<std::pair<std::string, std::filesystem::path>> manifest_folders(const UserFolders& folders);

// The desktop entry's text for the program at `executable`.
std::string desktop_entry(const std::filesystem::path& executable);

// The text of a mimeapps.list with `type=entry` set (or, with an empty entry, removed when it
// names `only_if`) in the [Default Applications] group; everything else stays.
std::string set_default_application(const std::string& mimeapps, const std::string& type, const std::string& entry,
                                    const std::string& only_if = "");

// manifests: the build's folder of host manifests (bin/nmh). Throws std::filesystem_error when
// a file cannot be written.
void register_handlers(const std::filesystem::path& executable, const std::filesystem::path& manifests,
                       const UserFolders& folders = user_folders());
// What the first instance does at start: nothing when the user's mimeapps.list names a default
// handler of "tk:" links (Tessark or, by the user's choice, another program). Otherwise
// Tessark becomes it: when a desktop entry "tessark.desktop" is installed (the package's, or
// an earlier registration's), only the defaults of "tk:" links and DOZ files are set to it;
// without one, the whole user-scope registration is written for this executable. Answers
// whether anything was written. Throws std::filesystem_error when a file cannot be written.
bool register_on_first_start(const std::filesystem::path& executable, const std::filesystem::path& manifests,
                             const UserFolders& folders = user_folders());

void unregister_handlers(const std::filesystem::path& manifests, const UserFolders& folders = user_folders());

}  // namespace tessark::linux
