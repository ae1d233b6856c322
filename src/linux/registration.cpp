// The user-scope registration with the desktop and the browsers (see registration.h).
#include "linux/registration.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "posix/settings_posix.h"
#include "tessark/base/log.h"

namespace tessark::linux {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as empty text, so a missing
// mimeapps.list becomes a fresh one through set_default_application.
std::string _read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes "<path>.new" and renames it over the path, so the target holds either its old or its
// whole new text; the inner scope closes the stream before the rename, and create_directories and
// rename throw filesystem_error themselves.
void _write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw fs::filesystem_error("cannot write", temporary, std::make_error_code(std::errc::io_error));
    }
    fs::rename(temporary, path);
}

// An argument of a desktop entry's Exec key: quoted, with the characters the desktop entry format
// reserves inside quotes escaped, then the backslashes of the string value doubled.
std::string _exec_argument(const std::string& text) {
    // Example: the path /opt/a"b becomes "/opt/a\"b" in the first pass and "/opt/a\\"b" once the
    // backslash is doubled.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

// Runs a desktop tool when it is installed; its failure is only logged.
void _refresh(const char* program, const fs::path& folder) {
    // Only /usr/bin and then /bin are searched; the first executable copy found is run and the
    // search ends, and a tool found in neither is skipped without a log line.
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + program;
        if (::access(path.c_str(), X_OK) != 0) continue;
        // In the child, execl replaces the process; _exit(127) is reached only when exec fails and
        // leaves without running the parent's exit handlers.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(path.c_str(), program, folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        // A failed fork, a death by signal and a nonzero exit are all logged alike; status is read
        // only after pid < 0 has been ruled out.
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            logger().warning("%s %s failed", program, folder.string());
        return;
    }
}

const char* DOZ_TYPE_XML = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tessark-doz">
    <comment>Tessark document request</comment>
    <glob pattern="*.doz"/>
  </mime-type>
</mime-info>
)";

fs::path _mimeapps(const UserFolders& folders) { return folders.config_home / "mimeapps.list"; }

}  // namespace

// Empty XDG variables count as unset; XDG_DATA_DIRS is split on ':' with empty pieces dropped, so
// "/a::/b" gives /a and /b.
UserFolders user_folders() {
    UserFolders out;
    out.home = posix::home_dir();
    const char* data = std::getenv("XDG_DATA_HOME");
    out.data_home = data && *data ? fs::path(data) : out.home / ".local" / "share";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    out.config_home = config && *config ? fs::path(config) : out.home / ".config";
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) out.data_dirs.emplace_back(dir);
    return out;
}

// The first of each pair names the subfolder of the manifests folder that register_handlers copies
// from and unregister_handlers removes by.
std::vector<std::pair<std::string, fs::path>> manifest_folders(const UserFolders& folders) {
    return {{"chrome", folders.config_home / "google-chrome" / "NativeMessagingHosts"},
            {"chromium", folders.config_home / "chromium" / "NativeMessagingHosts"},
            {"edge", folders.config_home / "microsoft-edge" / "NativeMessagingHosts"},
            {"firefox", folders.home / ".mozilla" / "native-messaging-hosts"}};
}

// %u lets the desktop pass one link or file; the icon lies beside the executable, so
// /opt/t/tessark gives /opt/t/tessark/icons/tessark.png.
std::string desktop_entry(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tessark\n"
           "Comment=Edits documents of the document server in their desktop applications\n"
           "Exec=" + _exec_argument(executable.string()) + " %u\n"
           "Icon=" + (executable.parent_path() / "tessark" / "icons" / "tessark.png").string() + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + TK_SCHEME_TYPE + ";" + DOZ_MIME_TYPE + ";\n";
}

std::string set_default_application(const std::string& mimeapps, const std::string& type, const std::string& entry,
                                    const std::string& only_if) {
    const std::string group = "[Default Applications]";
    std::istringstream in(mimeapps);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // lines.size() stands for "not found" in both indexes; group_end becomes the first header line
    // after the group.
    std::size_t group_at = lines.size();
    std::size_t group_end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == group) {
            group_at = i;
        } else if (group_at < i && group_end == lines.size() && !lines[i].empty() && lines[i][0] == '[') {
            group_end = i;
        }
    }
    // Without the group, a removal returns the text unchanged; a setting appends the header after
    // a blank separator line, and the key then goes at the very end.
    if (group_at == lines.size()) {
        if (entry.empty()) return mimeapps;
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(group);
        group_at = lines.size() - 1;
        group_end = lines.size();
    }
    bool done = false;
    // Only the first "type=" line in the group is touched; "tk=tessark.desktop;" is removed for
    // only_if "tessark.desktop", but "tk=tessark.desktop;other.desktop;" stays, and a setting
    // replaces the whole value, dropping any other entries listed.
    for (std::size_t i = group_at + 1; i < group_end; ++i) {
        if (lines[i].rfind(type + "=", 0) != 0) continue;
        if (entry.empty()) {
            const std::string current = lines[i].substr(type.size() + 1);
            if (only_if.empty() || current == only_if || current == only_if + ";") lines.erase(lines.begin() + long(i));
        } else {
            lines[i] = type + "=" + entry + ";";
        }
        done = true;
        break;
    }
    // Inserted right before the next group's header (or at the end), so the key stays inside the
    // group.
    if (!done && !entry.empty()) lines.insert(lines.begin() + long(group_end), type + "=" + entry + ";");
    std::string out;
    // Every line gets a "\n", so text without a final line feed gains one.
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// The directory_iterator without an error_code throws when manifests/<browser> is missing, so all
// four browser folders must exist in the manifests folder.
void register_handlers(const fs::path& executable, const fs::path& manifests, const UserFolders& folders) {
    _write(folders.data_home / "applications" / DESKTOP_ENTRY, desktop_entry(executable));
    _write(folders.data_home / "mime" / "packages" / "tessark.xml", DOZ_TYPE_XML);
    std::string mimeapps = _read(_mimeapps(folders));
    for (const char* type : {TK_SCHEME_TYPE, DOZ_MIME_TYPE})
        mimeapps = set_default_application(mimeapps, type, DESKTOP_ENTRY);
    _write(_mimeapps(folders), mimeapps);
    for (const auto& [browser, folder] : manifest_folders(folders)) {
        for (const auto& manifest : fs::directory_iterator(manifests / browser)) {
            if (manifest.path().extension() != ".json") continue;
            // A browser's folder is created only when at least one .json manifest is copied into
            // it.
            fs::create_directories(folder);
            fs::copy_file(manifest.path(), folder / manifest.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
    _refresh("update-mime-database", folders.data_home / "mime");
    _refresh("update-desktop-database", folders.data_home / "applications");
}

namespace {

// The default handler that mimeapps.list names for a type (without its ";"), or empty.
std::string _default_application(const std::string& mimeapps, const std::string& type) {
    // in_defaults follows each header line; the first matching key wins and its value is cut at
    // the first ';', so "a.desktop;b.desktop;" gives "a.desktop".
    std::istringstream in(mimeapps);
    bool in_defaults = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            in_defaults = line == "[Default Applications]";
        } else if (in_defaults && line.rfind(type + "=", 0) == 0) {
            std::string entry = line.substr(type.size() + 1);
            entry = entry.substr(0, entry.find(';'));
            return entry;
        }
    }
    return {};
}

}  // namespace

bool register_on_first_start(const fs::path& executable, const fs::path& manifests, const UserFolders& folders) {
    std::string mimeapps = _read(_mimeapps(folders));
    // Any default for "tk:" links, another program's too, stops the registration here.
    if (!_default_application(mimeapps, TK_SCHEME_TYPE).empty()) return false;
    bool installed = fs::exists(folders.data_home / "applications" / DESKTOP_ENTRY);
    // An entry in the user's data folder or in any system data folder counts as installed.
    for (const fs::path& dir : folders.data_dirs) installed = installed || fs::exists(dir / "applications" / DESKTOP_ENTRY);
    if (!installed) {
        register_handlers(executable, manifests, folders);
        logger().info("Registered for \"tk:\" links, DOZ files and the browsers' extension (%s).", executable.string());
        return true;
    }
    for (const char* type : {TK_SCHEME_TYPE, DOZ_MIME_TYPE}) {
        // Only types with no default at all get one, so a DOZ default naming another program is
        // kept.
        if (_default_application(mimeapps, type).empty())
            mimeapps = set_default_application(mimeapps, type, DESKTOP_ENTRY);
    }
    // Reached only when "tk:" links had no default, so at least that key changes.
    _write(_mimeapps(folders), mimeapps);
    logger().info("Made %s the default handler of \"tk:\" links and DOZ files.", DESKTOP_ENTRY);
    return true;
}

void unregister_handlers(const fs::path& manifests, const UserFolders& folders) {
    // fs::remove is fine with absent files but throws on any other failure.
    fs::remove(folders.data_home / "applications" / DESKTOP_ENTRY);
    fs::remove(folders.data_home / "mime" / "packages" / "tessark.xml");
    if (fs::exists(_mimeapps(folders))) {
        std::string mimeapps = _read(_mimeapps(folders));
        for (const char* type : {TK_SCHEME_TYPE, DOZ_MIME_TYPE})
            mimeapps = set_default_application(mimeapps, type, "", DESKTOP_ENTRY);
        _write(_mimeapps(folders), mimeapps);
    }
    for (const auto& [browser, folder] : manifest_folders(folders)) {
        std::error_code error;
        // Every file name in manifests/<browser> is removed from the browser's folder, .json or
        // not; the error_code makes missing folders and files pass without a throw.
        for (const auto& manifest : fs::directory_iterator(manifests / browser, error))
            fs::remove(folder / manifest.path().filename(), error);
    }
    _refresh("update-mime-database", folders.data_home / "mime");
    _refresh("update-desktop-database", folders.data_home / "applications");
}

}  // namespace tessark::linux
