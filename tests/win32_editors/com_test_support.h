#pragma once
// What the tests of the automation and running-object-table monitors add to the editor test
// support: copies of the stand-in COM application under application names, its registration as
// the out-of-process automation server of a ProgID (Wine reads class registrations only from
// the machine's classes), OneNote's type library, the stand-in's call log and control file, and
// machine and user registry values that a test sets and removes again.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win32_editors/editor_test_support.h"

namespace tessark::test::editors {

// A copy of the stand-in COM application under `name` (a relative path, folders allowed) in the
// scene's program folder; with `onenote_2010` the copy that carries OneNote 2010's file version.
std::filesystem::path com_app_copy(EditorScene& scene, const std::string& name, bool onenote_2010 = false);

// The call log and the control file of the stand-ins of one scene.
class CallLog {
public:
    explicit CallLog(const EditorScene& scene);
    // Every recorded call, one a line.
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    std::size_t count(const std::string& line) const;
    std::string text() const;
    // Faults for the stand-ins' next calls ("key=value;...").
    void control(const std::string& settings) const;
    // The options that send the stand-ins' log and control to this object's files.
    std::string options() const;

    std::filesystem::path log_path, control_path;
};

// A fresh class, registered for `progid` with the program as its local server, started with
// `options` (the class itself, the log and control files and the scene's events are added).
// The destructor removes the registration.
class ComServer {
public:
    ComServer(const EditorScene& scene, const CallLog& log, const std::string& progid,
              const std::filesystem::path& program, const std::string& options = "");
    ~ComServer();
    ComServer(const ComServer&) = delete;
    ComServer& operator=(const ComServer&) = delete;
    // The class id in braces.
    const std::string& clsid() const { return clsid_; }
    // The options a process of this server started by other means (the shell) needs to serve
    // this class.
    std::string options() const { return options_; }

private:
    HKEY root_;
    std::string progid_, clsid_, options_;
};

// OneNote's type library ({0EA692EE-...}, version 1.1), written with the system's type-library
// writer into `folder` and registered; removed again by the destructor.
class OneNoteTypeLibrary {
public:
    explicit OneNoteTypeLibrary(const std::filesystem::path& folder);
    ~OneNoteTypeLibrary();
    OneNoteTypeLibrary(const OneNoteTypeLibrary&) = delete;
    OneNoteTypeLibrary& operator=(const OneNoteTypeLibrary&) = delete;
};

// A registry value set for the length of a test; the key is removed by the destructor.
class RegistryValue {
public:
    // A text value in the given view of the registry (the native 64-bit one unless told).
    RegistryValue(HKEY root, const std::string& key, const std::string& name, const std::string& text,
                  REGSAM view = KEY_WOW64_64KEY);
    RegistryValue(HKEY root, const std::string& key, const std::string& name, DWORD number);
    ~RegistryValue();
    RegistryValue(const RegistryValue&) = delete;
    RegistryValue& operator=(const RegistryValue&) = delete;

private:
    HKEY root_;
    std::wstring key_;
    REGSAM view_ = KEY_WOW64_64KEY;
};

}  // namespace tessark::test::editors
