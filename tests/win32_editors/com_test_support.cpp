// The pieces of the COM monitor tests (see the header).
#include "win32_editors/com_test_support.h"

#include <objbase.h>
#include <oleauto.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/platform.h"
#include "tessark/base/util/unicode.h"

namespace tessark::test::editors {

namespace fs = std::filesystem;

namespace {

// Writes one REG_SZ value, creating the key and any missing parents; an empty name writes the
// key's default value. The size counts the terminating null, so "abc" is stored as 8 bytes. The
// view flag picks the 64-bit or 32-bit registry view; callers here use the 64-bit one unless
// RegistryValue is given another.
void set_string(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                REGSAM view = KEY_WOW64_64KEY) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry key " + unicode::narrow(key));
    RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
}

// Removes a key with everything under it. RegDeleteTreeW with no subkey empties the opened key,
// then RegDeleteKeyExW drops the key itself in the same view. A key that does not exist is passed
// over silently, so destructors can call this after a setup that never wrote it.
void delete_tree(HKEY root, const std::wstring& key, REGSAM view = KEY_WOW64_64KEY) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &handle) == ERROR_SUCCESS) {
        RegDeleteTreeW(handle, nullptr);
        RegCloseKey(handle);
    }
    RegDeleteKeyExW(root, key.c_str(), view, 0);
}

// StringFromGUID2 yields the braced form, 38 characters plus the null, so 64 characters hold it.
// ComServer relies on the opening brace when it cuts the options file name.
std::string new_guid() {
    GUID guid;
    CoCreateGuid(&guid);
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return unicode::narrow(text);
}

// Wine reads class registrations only from the machine's classes, so a per-user key would be
// ignored there.
HKEY classes_root() { return running_under_wine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The library id written into the type library and the one the destructor unregisters.
const GUID ONENOTE_LIBRARY = {0x0EA692EE, 0xBB50, 0x4E3C, {0xAE, 0xF0, 0x35, 0x6D, 0x91, 0x73, 0x27, 0x25}};

}  // namespace

// Copies go into the scene's "Programs" folder so that running_editors sees them and the scene's
// destructor ends them. Parent folders are made because name may hold folders, and an existing
// copy of the same name is replaced.
fs::path com_app_copy(EditorScene& scene, const std::string& name, bool onenote_2010) {
    fs::path source = current_executable().parent_path() / (onenote_2010 ? "fake_com_app14.exe" : "fake_com_app.exe");
    fs::path target = scene.folder() / "Programs" / unicode::path_from_utf8(name);
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}

CallLog::CallLog(const EditorScene& scene)
    : log_path(scene.folder() / "calls.log"), control_path(scene.folder() / "control.txt") {
    std::ofstream(control_path, std::ios::binary) << "";
}

std::vector<std::string> CallLog::lines() const {
    std::ifstream in(log_path, std::ios::binary);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool CallLog::contains(const std::string& line) const { return count(line) > 0; }

// Counts whole-line exact matches. Each call rereads the file, so it sees calls logged since the
// last read.
std::size_t CallLog::count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& entry : lines()) n += entry == line;
    return n;
}

std::string CallLog::text() const {
    std::string all;
    for (const auto& line : lines()) all += line + "\n";
    return all;
}

// Truncates first, so settings replace the earlier ones instead of adding to them; an empty string
// clears all faults.
void CallLog::control(const std::string& settings) const {
    std::ofstream(control_path, std::ios::binary | std::ios::trunc) << settings;
}

std::string CallLog::options() const {
    return "log=" + unicode::path_to_utf8(log_path) + ";control=" + unicode::path_to_utf8(control_path);
}

// A fresh CLSID per object keeps the servers of different tests apart. options_ ends up as
// "clsid={...};log=...;control=...;events=<prefix>", with the caller's options appended after a
// semicolon when given.
ComServer::ComServer(const EditorScene& scene, const CallLog& log, const std::string& progid, const fs::path& program,
                     const std::string& options)
    : root_(classes_root()), progid_(progid), clsid_(new_guid()) {
    options_ = "clsid=" + clsid_ + ";" + log.options() + ";events=" + scene.events_prefix +
               (options.empty() ? "" : ";" + options);
    std::wstring classes = L"Software\\Classes\\";
    set_string(root_, classes + unicode::widen(progid) + L"\\CLSID", L"", unicode::widen(clsid_));
    // Wine reads no more than MAX_PATH characters of a server's command line: the options go
    // into a file beside the scene's documents.
    fs::path options_file = scene.folder() / ("server-" + clsid_.substr(1, 8) + ".txt");
    // Written before LocalServer32 is registered, so a server started through the registration
    // finds its file. The name uses the eight hex digits after the brace, e.g.
    // "server-1A2B3C4D.txt".
    std::ofstream(options_file, std::ios::binary) << options_;
    std::wstring command = L"\"" + program.wstring() + L"\" --options-file \"" + options_file.wstring() + L"\"";
    // The ProgID points to the CLSID above, and the CLSID points back to the ProgID here, so
    // lookups in both directions resolve.
    set_string(root_, classes + L"CLSID\\" + unicode::widen(clsid_), L"", unicode::widen(progid));
    set_string(root_, classes + L"CLSID\\" + unicode::widen(clsid_) + L"\\LocalServer32", L"", command);
    set_string(root_, classes + L"CLSID\\" + unicode::widen(clsid_) + L"\\ProgID", L"", unicode::widen(progid));
}

// Removes both registration trees; the options file stays until the scene removes its folder.
ComServer::~ComServer() {
    std::wstring classes = L"Software\\Classes\\";
    delete_tree(root_, classes + unicode::widen(progid_));
    delete_tree(root_, classes + L"CLSID\\" + unicode::widen(clsid_));
}

// Builds a 64-bit type library with one dispatch interface whose IID is new on each construction.
// If that interface cannot be created, the library is still saved without it.
OneNoteTypeLibrary::OneNoteTypeLibrary(const fs::path& folder) {
    fs::path file = folder / "onenote-test.tlb";
    ICreateTypeLib2* writer = nullptr;
    if (FAILED(CreateTypeLib2(SYS_WIN64, file.wstring().c_str(), &writer)))
        throw std::runtime_error("cannot create the type library");
    writer->SetGuid(ONENOTE_LIBRARY);
    writer->SetVersion(1, 1);
    writer->SetLcid(0);
    writer->SetName(const_cast<LPOLESTR>(L"OneNote"));
    ICreateTypeInfo* application = nullptr;
    if (SUCCEEDED(writer->CreateTypeInfo(const_cast<LPOLESTR>(L"IApplication"), TKIND_DISPATCH, &application))) {
        GUID iid{};
        CoCreateGuid(&iid);
        application->SetGuid(iid);
        application->Release();
    }
    // The writer is released before the result is checked, so a failed save does not keep it
    // alive.
    HRESULT saved = writer->SaveAllChanges();
    writer->Release();
    if (FAILED(saved)) throw std::runtime_error("cannot save the type library");
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads without registering, so registration happens once, below, with the file's
    // path. RegisterTypeLib wants a writable path buffer, hence the copy in path.
    if (FAILED(LoadTypeLibEx(file.wstring().c_str(), REGKIND_NONE, &library)))
        throw std::runtime_error("cannot load the type library written");
    std::wstring path = file.wstring();
    HRESULT registered = RegisterTypeLib(library, path.data(), nullptr);
    library->Release();
    if (FAILED(registered)) throw std::runtime_error("cannot register the type library");
}

OneNoteTypeLibrary::~OneNoteTypeLibrary() {
    // Unregisters by the same id, version 1.1, locale 0 and platform as written. Its result is
    // ignored, and the delete that follows removes the TypeLib key whether or not this call took
    // it away.
    UnRegisterTypeLib(ONENOTE_LIBRARY, 1, 1, 0, SYS_WIN64);
    // What the registration may have left.
    delete_tree(classes_root(), L"Software\\Classes\\TypeLib\\{0EA692EE-BB50-4E3C-AEF0-356D91732725}");
}

// Keeps the view so the destructor deletes in the same one.
RegistryValue::RegistryValue(HKEY root, const std::string& key, const std::string& name, const std::string& text,
                             REGSAM view)
    : root_(root), key_(unicode::widen(key)), view_(view) {
    set_string(root_, key_, unicode::widen(name), unicode::widen(text), view_);
}

// A four-byte REG_DWORD, always in the 64-bit view, which view_ keeps from its default for the
// destructor.
RegistryValue::RegistryValue(HKEY root, const std::string& key, const std::string& name, DWORD number)
    : root_(root), key_(unicode::widen(key)) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root_, key_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot write the registry key " + key);
    RegSetValueExW(handle, unicode::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
    RegCloseKey(handle);
}

// Deletes the whole key with all its values and subkeys, not only the value this object set.
RegistryValue::~RegistryValue() { delete_tree(root_, key_, view_); }

}  // namespace tessark::test::editors
