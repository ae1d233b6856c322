// A stand-in for Microsoft Outlook's automation server (built with the tests, never shipped): a
// separate process that COM starts through its LocalServer32 registration and reaches by
// marshalling. It implements, by name, the part of Outlook's object model the mail composition
// uses (Application.CreateItem; MailItem.Attachments, BodyFormat, BCC, HTMLBody, Display;
// Attachments.Add) and writes every call with its arguments to a log the test reads. Failures
// to play are read from a configuration file (see fake_outlook.h). Display shows a window of
// Outlook's main-window class.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_outlook/fake_outlook.h"

namespace {

using namespace tessark::test::fake_outlook;

std::wstring config_path;
std::map<std::string, std::string> config;
std::atomic<long> objects{0};
bool served = false;
DWORD last_release = 0;

// With the default length of -1 the input must end in a null, and the converted size counts that
// terminator, which is then popped. With an explicit length, as for a BSTR, no terminator is
// converted and embedded nulls are kept.
std::string utf8(const wchar_t* text, int length = -1) {
    if (text == nullptr) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length == -1 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

// Empty input gives a size of 0 and an empty result.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Each line is split at its first '=', so "log=C:\a=b" gives the key "log" and the value "C:\a=b".
// Lines without '=' are skipped, a later duplicate key overwrites an earlier one, and a missing
// file leaves every setting empty.
void read_config() {
    config.clear();
    std::ifstream in(config_path.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary mode, so CRLF line endings leave a '\r' that would otherwise
        // end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos) config[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

// A missing key and an empty value both come back as "".
std::string setting(const std::string& key) {
    auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
}

// Base 0 accepts hex ("0x80004005"), decimal or octal text, and the unsigned result is cast to a
// negative HRESULT failure code. An empty setting means S_OK, and text that is not a number makes
// std::stoul throw.
HRESULT configured_error(const std::string& key) {
    const std::string text = setting(key);
    return text.empty() ? S_OK : static_cast<HRESULT>(std::stoul(text, nullptr, 0));
}

// Keeps every logged call on one line so the test can read the log line by line; for example
// "a\r\nb" is written as a\\r\\nb.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

void record(const std::string& line) {
    const std::string path = setting("log");
    if (path.empty()) return;
    std::ofstream out(wide(path).c_str(), std::ios::binary | std::ios::app);
    out << escaped(line) << "\n";
}

std::string read_file(const std::string& path) {
    std::ifstream in(wide(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strings are quoted, so a path is logged as "C:\x.txt". Any nonzero boolVal, such as
// VARIANT_TRUE, prints True. Types not listed here show their numeric vt.
std::string describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_BSTR: {
            std::string text = utf8(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
            text.insert(text.begin(), '"');
            text.push_back('"');
            return text;
        }
        case VT_BOOL: return value.boolVal ? "True" : "False";
        case VT_I4: return std::to_string(value.lVal);
        case VT_I2: return std::to_string(value.iVal);
        case VT_EMPTY: return "<empty>";
        default: return "<vt " + std::to_string(value.vt) + ">";
    }
}

// The argument with a DISPID given by name, or the positional one at `index` (0 = first).
const VARIANT* argument(DISPPARAMS* params, DISPID named, UINT index, bool* by_name) {
    // Named arguments sit first in rgvarg, at the same indices as their DISPIDs in
    // rgdispidNamedArgs.
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
        if (params->rgdispidNamedArgs[i] == named) {
            *by_name = true;
            return &params->rgvarg[i];
        }
    }
    *by_name = false;
    // Positional arguments follow the named ones in reverse order. With cArgs=3 and cNamedArgs=1,
    // index 0 is rgvarg[2] and index 1 is rgvarg[1].
    const UINT positional = params->cArgs - params->cNamedArgs;
    if (index >= positional) return nullptr;
    return &params->rgvarg[params->cArgs - 1 - index];
}

// A null info means the caller asked for no details. The two BSTRs allocated here belong to the
// caller once they are returned.
void fill_exception(EXCEPINFO* info, HRESULT scode, const char* description) {
    if (info == nullptr) return;
    *info = EXCEPINFO{};
    info->scode = scode;
    info->bstrSource = SysAllocString(L"Microsoft Outlook");
    info->bstrDescription = SysAllocString(wide(description).c_str());
}

// An automation object with members by name; the subclasses answer Invoke.
class Object : public IDispatch {
public:
    // objects counts the live instances of every subclass; check_end reads it to decide when the
    // process may end.
    explicit Object(std::map<std::wstring, DISPID> members) : members_(std::move(members)) { ++objects; }
    virtual ~Object() {
        // The moment the last object dies starts the linger period in check_end.
        if (--objects == 0) last_release = GetTickCount();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // refs_ starts at 1, so whoever creates an object holds its first reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // Deleting runs ~Object, which decrements objects.
        if (left == 0) delete this;
        return left;
    }
    // Reporting no type information leaves GetIDsOfNames as the only way to look up members.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // The first name is a member looked up in members_, and the rest are argument names. An
    // unknown name gets DISPID_UNKNOWN while the other ids are still filled, and the whole call
    // then returns DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            std::wstring name = names[i];
            if (i == 0) {
                auto it = members_.find(name);
                ids[0] = it == members_.end() ? DISPID_UNKNOWN : it->second;
                if (it == members_.end()) result = DISP_E_UNKNOWNNAME;
            } else {
                // Named arguments: "Source" is the only one this model knows.
                ids[i] = name == L"Source" ? 1 : DISPID_UNKNOWN;
                if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }

protected:
    std::atomic<ULONG> refs_{1};
    std::map<std::wstring, DISPID> members_;
};

class Attachments : public Object {
public:
    Attachments() : Object({{L"Add", 1}, {L"Count", 2}}) {}
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        // Count is answered for any call flags and counts only the adds that succeeded.
        if (id == 2) {
            if (result) {
                result->vt = VT_I4;
                result->lVal = count_;
            }
            return S_OK;
        }
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        bool by_name = false;
        const VARIANT* source = argument(params, 1, 0, &by_name);
        const std::string shown = source ? describe(*source) : "<missing>";
        // The call is logged before any configured failure, so refused calls appear in the log
        // too.
        record(std::string("Attachments.Add(") + (by_name ? "Source=" : "") + shown + ")");
        // calls_ counts every attempt, failed or not, and attach_fail_at is compared against it.
        ++calls_;
        const HRESULT error = configured_error("attach_error");
        const std::string fail_at = setting("attach_fail_at");
        // With attach_error=0x80020009 and attach_fail_at=2, the first Add succeeds and the second
        // and later ones fail. Without attach_fail_at the threshold is 1, so every call fails.
        if (error != S_OK && calls_ >= (fail_at.empty() ? 1 : std::stoi(fail_at))) {
            // Only a configured DISP_E_EXCEPTION fills EXCEPINFO, with attach_scode as its scode
            // (S_OK when that key is unset).
            if (error == DISP_E_EXCEPTION) fill_exception(info, configured_error("attach_scode"), "Attachment refused.");
            return error;
        }
        // Outlook copies the file into the item: it must exist now.
        if (source == nullptr || source->vt != VT_BSTR ||
            GetFileAttributesW(source->bstrVal) == INVALID_FILE_ATTRIBUTES) {
            fill_exception(info, E_INVALIDARG, "Cannot find this file.");
            return DISP_E_EXCEPTION;
        }
        ++count_;
        if (result) VariantInit(result);
        return S_OK;
    }

private:
    int calls_ = 0;
    long count_ = 0;
};

HWND mail_window = nullptr;

class MailItem : public Object {
public:
    MailItem()
        : Object({{L"Attachments", 1}, {L"BodyFormat", 2}, {L"BCC", 3}, {L"HTMLBody", 4}, {L"Display", 5}}) {}
    ~MailItem() override {
        if (attachments_) attachments_->Release();
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        bool by_name = false;
        // Under the property-put convention the new value is the argument named
        // DISPID_PROPERTYPUT, and a value given only by position is taken as well.
        const VARIANT* value = put ? argument(params, DISPID_PROPERTYPUT, 0, &by_name) : nullptr;
        if (put && value == nullptr) return DISP_E_PARAMNOTFOUND;
        switch (id) {
            case 1:
                if (put) return DISP_E_MEMBERNOTFOUND;
                // One Attachments object is created on first use and shared. Each get hands the
                // caller an extra reference, so all adds land in one count.
                if (!attachments_) attachments_ = new Attachments();
                result->vt = VT_DISPATCH;
                result->pdispVal = attachments_;
                attachments_->AddRef();
                return S_OK;
            case 2:
                // BodyFormat and BCC are kept as VARIANT copies; reading one before any put gives
                // VT_EMPTY.
                return property(put, "BodyFormat", value, result, body_format_);
            case 3:
                return property(put, "BCC", value, result, bcc_);
            case 4: {
                if (!put) {
                    // Logged before the configured error, so a failed read is still recorded.
                    record("get HTMLBody");
                    if (HRESULT error = configured_error("body_get_error"); error != S_OK) return error;
                    result->vt = VT_BSTR;
                    // The value returned is the default body, the last put, or the body_file
                    // contents after Display.
                    result->bstrVal = SysAllocString(wide(html_body_).c_str());
                    return S_OK;
                }
                if (value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
                html_body_ = utf8(value->bstrVal, static_cast<int>(SysStringLen(value->bstrVal)));
                record("put HTMLBody");
                // Truncated on each put, so "<log>.body" holds only the latest body.
                std::ofstream out(wide(setting("log") + ".body").c_str(), std::ios::binary | std::ios::trunc);
                out << html_body_;
                return S_OK;
            }
            case 5: {
                // The Modal argument is optional; when none is given the log shows "Display()".
                const VARIANT* modal = argument(params, 0, 0, &by_name);
                record("Display(" + (modal ? describe(*modal) : std::string()) + ")");
                // Unlike the other configured errors, display_error is not returned directly: it
                // becomes the scode of a DISP_E_EXCEPTION.
                if (HRESULT error = configured_error("display_error"); error != S_OK) {
                    fill_exception(info, error, "Display refused.");
                    return DISP_E_EXCEPTION;
                }
                // Replaces the body on each Display, as Outlook does when it adds a template and a
                // signature; a missing file gives an empty body.
                if (const std::string body = setting("body_file"); !body.empty()) html_body_ = read_file(body);
                // The process has one window, shared by every mail item. It is created on the
                // first Display and shown again on later ones. Its class name is registered in
                // wmain.
                if (mail_window == nullptr) {
                    mail_window = CreateWindowExW(0, WINDOW_CLASS, L"Untitled - Message (HTML)", WS_OVERLAPPEDWINDOW,
                                                  40, 40, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr),
                                                  nullptr);
                }
                ShowWindow(mail_window, SW_SHOWNORMAL);
                if (result) VariantInit(result);
                return S_OK;
            }
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // VariantCopy clears the destination before copying, so a put releases the previous value.
    HRESULT property(bool put, const char* name, const VARIANT* value, VARIANT* result, VARIANT& stored) {
        if (put) {
            record(std::string("put ") + name + "=" + describe(*value));
            return VariantCopy(&stored, const_cast<VARIANT*>(value));
        }
        return VariantCopy(result, &stored);
    }

    Attachments* attachments_ = nullptr;
    VARIANT body_format_{};
    VARIANT bcc_{};
    std::string html_body_ = "<html><body></body></html>";
};

class Application : public Object {
public:
    Application() : Object({{L"CreateItem", 1}}) {}
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        bool by_name = false;
        // The item type is only logged, and every CreateItem yields a MailItem.
        const VARIANT* type = argument(params, 0, 0, &by_name);
        record("CreateItem(" + (type ? describe(*type) : std::string()) + ")");
        if (HRESULT error = configured_error("create_item_error"); error != S_OK) return error;
        result->vt = VT_DISPATCH;
        // The new item's initial reference passes to the caller through result.
        result->pdispVal = new MailItem();
        return S_OK;
    }
};

// The factory has one static instance. AddRef and Release return constants and never delete it.
class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        read_config();
        // served is set even when create_error refuses the object, which moves check_end from the
        // two-minute idle limit to the linger rule.
        served = true;
        record("new Application");
        if (HRESULT error = configured_error("create_error"); error != S_OK) return error;
        Application* application = new Application();
        // QueryInterface adds a reference and Release drops the initial one. For an unsupported
        // iid the object is deleted and E_NOINTERFACE is returned.
        const HRESULT hr = application->QueryInterface(iid, out);
        application->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Ends the stand-in once its last object has been let go for linger_ms (or after two minutes
// without any use, so a failed test leaves nothing behind).
void CALLBACK check_end(HWND, UINT, UINT_PTR, DWORD) {
    // Initialised on the first timer tick, about 100 ms after start.
    static const DWORD started = GetTickCount();
    const std::string linger_text = setting("linger_ms");
    const DWORD linger = linger_text.empty() ? 1000 : static_cast<DWORD>(std::stoul(linger_text));
    const DWORD now = GetTickCount();
    // Unsigned subtraction stays correct across a GetTickCount wrap. Example: with linger 1000 and
    // a last release at tick 5000, the process quits on the first tick at or after 6000.
    if ((served && objects == 0 && now - last_release >= linger) || (!served && now - started > 120000))
        PostQuitMessage(0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // COM adds -Embedding when it launches a local server. Any other argument is taken as the
    // configuration path, and the last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg != L"-Embedding" && arg != L"/Embedding") config_path = arg;
    }
    // Read once at start so that log and linger_ms apply before any object exists.
    read_config();
    // In a single-threaded apartment, incoming calls arrive as messages through the loop below.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassW(&window_class);

    static Factory factory;
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets this one process serve every activation while it runs.
    if (FAILED(CoRegisterClassObject(CLSID_FAKE_OUTLOOK, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        return 3;
    {
        // The test waits for this process to end before it removes the registration.
        std::ofstream pid((config_path + L".pid").c_str(), std::ios::binary | std::ios::trunc);
        pid << GetCurrentProcessId();
    }
    // A timer with no window calls check_end through DispatchMessageW in this loop every 100 ms.
    SetTimer(nullptr, 0, 100, check_end);
    MSG msg;
    // PostQuitMessage makes GetMessageW return 0, and an error returns -1; either ends the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Once the class object is revoked, a later activation starts a new process.
    CoRevokeClassObject(cookie);
    if (mail_window) DestroyWindow(mail_window);
    // "exit" is the last line in the log and marks the end of this process.
    record("exit");
    CoUninitialize();
    return 0;
}
