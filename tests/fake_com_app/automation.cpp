// The automation objects of the stand-in COM application, reached by their callers through
// IDispatch by name (GetIDsOfNames, then Invoke), across processes by COM's own marshalling:
//   Application (Illustrator, InDesign, Photoshop): Open(path), Documents (Count, Item(i) with
//     FullName), Visible (get and put)
//   AcroExch.AVDoc (Acrobat): Open(path, title), BringToFront(), IsValid(), Close()
//   OneNote's Application: GetHierarchy(start, scope, [out] xml[, schema])
// Every call is recorded in the call log with its arguments. The control file (fake_com_app.cpp)
// injects faults; counts N apply to the first N calls of this process:
//   create_busy=N           CreateInstance answers 0x8001010D (busy with an input-synchronous call)
//   create_error=H          CreateInstance answers H
//   open_fail=N             Open fails with open_error (default 0x80020009, an exception inside
//                           the application, with its source and description)
//   open_missing=N          the name "Open" is unknown (a missing member)
//   list_error=H            Documents and Count answer H
//   fullname_type=int       FullName answers a number instead of a text
//   isvalid_missing=N       the name "IsValid" is unknown; isvalid_error=H: IsValid answers H
//   hierarchy_error=H       GetHierarchy answers H; hierarchy=broken: it answers malformed XML
#include "fake_com_app.h"

#include <oleauto.h>

#include <atomic>
#include <cwctype>

namespace fake_com_app {

namespace {

// The cast is needed because the unsigned literal does not fit the signed HRESULT type.
constexpr HRESULT BUSY_CREATING = static_cast<HRESULT>(0x8001010D);

// Counts of faults already delivered, by control key, kept for the whole process so that N limits
// the process's first N calls.
std::map<std::wstring, long> used;

// True for the first N calls that ask for the fault `key` (N from the control file).
bool fault_due(const std::wstring& key) {
    // Example: with open_fail=2 the first two calls answer true and every later call answers
    // false, because used only grows.
    long limit = control_number(key);
    if (used[key] >= limit) return false;
    ++used[key];
    return true;
}

// IDispatch member names are matched without regard to case, so both sides of GetIDsOfNames'
// comparison go through this.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Works one character at a time, so an inserted "&amp;" is never escaped again: "A&B<1>" becomes
// "A&amp;B&lt;1&gt;". Apostrophes stay as they are because every attribute here is quoted with
// '"'.
std::wstring xml_escape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'&') out += L"&amp;";
        else if (c == L'<') out += L"&lt;";
        else if (c == L'>') out += L"&gt;";
        else if (c == L'"') out += L"&quot;";
        else out += c;
    }
    return out;
}

// The i-th positional argument from the left.
VARIANT* argument(DISPPARAMS* params, UINT i) {
    // rgvarg holds named arguments first and the positional ones in reverse order. Example: with
    // cArgs 3 and no named arguments, i = 0 reads rgvarg[2]; i = 3 answers nullptr, the case of an
    // omitted optional argument.
    UINT positional = params->cArgs - params->cNamedArgs;
    if (i >= positional) return nullptr;
    return &params->rgvarg[params->cArgs - 1 - i];
}

std::wstring text_of(VARIANT* value) {
    if (value == nullptr) return L"<none>";
    VARIANT copy;
    VariantInit(&copy);
    std::wstring text = L"<?>";
    // VariantCopyInd dereferences a by-reference argument, so the conversion below works on the
    // value and leaves the caller's variant as it was.
    if (SUCCEEDED(VariantCopyInd(&copy, value))) {
        if (copy.vt == VT_ERROR && copy.scode == DISP_E_PARAMNOTFOUND) text = L"<missing>";
        else if (SUCCEEDED(VariantChangeType(&copy, &copy, 0, VT_BSTR))) text = copy.bstrVal ? copy.bstrVal : L"";
    }
    // Frees the BSTR of the copy; text already holds its own copy of the characters.
    VariantClear(&copy);
    return text;
}

// Gives the caller the source (app()) and description through EXCEPINFO and returns
// DISP_E_EXCEPTION, which tells it to look there. Without an EXCEPINFO only the code is returned.
HRESULT fail_with_exception(EXCEPINFO* info, const std::wstring& description, HRESULT scode) {
    if (info) {
        *info = EXCEPINFO{};
        info->bstrSource = SysAllocString(app().c_str());
        info->bstrDescription = SysAllocString(description.c_str());
        info->scode = scode;
    }
    return DISP_E_EXCEPTION;
}

void set_bool(VARIANT* result, bool value) {
    if (!result) return;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void set_text(VARIANT* result, const std::wstring& value) {
    if (!result) return;
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(value.c_str());
}

// Takes over the caller's reference (a new object starts at 1): the result variant owns it, and
// without a result variant it is released at once so the object does not leak.
void set_object(VARIANT* result, IDispatch* object) {
    if (!result) {
        object->Release();
        return;
    }
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
}

// IDispatch by name: members are numbered by their place in names(); a name can be made to
// look missing through the control key missing_key(name).
class DispatchObject : public IDispatch {
public:
    virtual ~DispatchObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Only IUnknown and IDispatch are offered, and each success adds the reference the caller
        // must release.
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Atomic because COM may call in on more than one thread; starting at 1 gives the creator the
    // first reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Returns the local copy, because the object may already be deleted at that point.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // With no type information a caller can reach members only by name, through GetIDsOfNames.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        // Only the member name, names[0], is resolved; with more names (named arguments) ids[0] is
        // still filled but the call answers DISP_E_UNKNOWNNAME and the rest stay DISPID_UNKNOWN.
        if (count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        std::wstring name = names[0];
        const auto& members = this->names();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (lower(members[i]) != lower(name)) continue;
            // A name whose fault is due looks missing: each lookup during the fault window uses up
            // one count and is logged as "Missing <name>".
            if (const wchar_t* key = missing_key(members[i]); key && fault_due(key)) {
                record(L"Missing " + members[i]);
                return DISP_E_UNKNOWNNAME;
            }
            // DISPIDs are positions plus one, so 0 (DISPID_VALUE) is not handed out: on
            // Application, "documents" matches "Documents" at position 1 and gets 2.
            ids[0] = static_cast<DISPID>(i + 1);
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
        record(L"Unknown " + name);
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        const auto& members = names();
        // Maps the DISPID back to its name; an id outside 1..size answers DISP_E_MEMBERNOTFOUND.
        // The flags are passed on so that a property can tell get from put.
        if (id < 1 || static_cast<std::size_t>(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
        return invoke(members[static_cast<std::size_t>(id - 1)], flags, params, result, info);
    }

protected:
    // DISPIDs are places in this list, so every override returns one fixed static list.
    virtual const std::vector<std::wstring>& names() const = 0;
    virtual const wchar_t* missing_key(const std::wstring&) const { return nullptr; }
    virtual HRESULT invoke(const std::wstring& name, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* info) = 0;

private:
    std::atomic<ULONG> refs_{1};
};

class Document : public DispatchObject {
public:
    explicit Document(std::wstring path) : path_(std::move(path)) {}

protected:
    const std::vector<std::wstring>& names() const override {
        static const std::vector<std::wstring> members{L"FullName", L"Name"};
        return members;
    }
    HRESULT invoke(const std::wstring& name, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) override {
        record(name);
        // Only FullName is affected: with fullname_type=int it answers VT_I4 42 instead of the
        // path.
        if (name == L"FullName" && control_text(L"fullname_type") == L"int") {
            if (result) {
                VariantInit(result);
                result->vt = VT_I4;
                result->lVal = 42;
            }
            return S_OK;
        }
        std::wstring value = path_;
        // Keeps what follows the last backslash: "C:\a\b.pdf" gives "b.pdf"; with no backslash
        // npos + 1 wraps to 0 and the whole path is kept.
        if (name == L"Name") value = value.substr(value.find_last_of(L'\\') + 1);
        set_text(result, value);
        return S_OK;
    }

private:
    std::wstring path_;
};

class Documents : public DispatchObject {
protected:
    const std::vector<std::wstring>& names() const override {
        static const std::vector<std::wstring> members{L"Count", L"Item"};
        return members;
    }
    HRESULT invoke(const std::wstring& name, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
        if (name == L"Count") {
            record(L"Count");
            // list_error is read on every call and is not counted, so it fails each Count for as
            // long as it is set.
            if (long error = control_number(L"list_error")) return static_cast<HRESULT>(error);
            if (result) {
                VariantInit(result);
                result->vt = VT_I4;
                result->lVal = static_cast<LONG>(open_documents().size());
            }
            return S_OK;
        }
        // Any member other than Count is handled as Item.
        std::wstring index_text = text_of(argument(params, 0));
        record(L"Item(" + index_text + L")");
        long index = _wtol(index_text.c_str());
        if (index < 1 || static_cast<std::size_t>(index) > open_documents().size()) return DISP_E_BADINDEX;
        // The new Document copies the path as it is now; closing documents later does not change
        // it.
        set_object(result, new Document(open_documents()[static_cast<std::size_t>(index - 1)]));
        return S_OK;
    }
};

class Application : public DispatchObject {
protected:
    const std::vector<std::wstring>& names() const override {
        static const std::vector<std::wstring> members{L"Open", L"Documents", L"Visible", L"Name"};
        return members;
    }
    const wchar_t* missing_key(const std::wstring& name) const override {
        return name == L"Open" ? L"open_missing" : nullptr;
    }
    HRESULT invoke(const std::wstring& name, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* info) override {
        if (name == L"Open") {
            std::wstring path = text_of(argument(params, 0));
            record(L"Open(" + path + L")");
            // A due open_fail comes before the file is opened: by default it is an exception with
            // a description, while any other open_error value is returned bare.
            if (fault_due(L"open_fail")) {
                long error = control_number(L"open_error", static_cast<long>(DISP_E_EXCEPTION));
                if (static_cast<HRESULT>(error) == DISP_E_EXCEPTION)
                    return fail_with_exception(info, L"The document could not be opened.", E_FAIL);
                return static_cast<HRESULT>(error);
            }
            // A path that open_document refuses fails as an exception whose description names the
            // path.
            if (!open_document(path)) return fail_with_exception(info, L"No such file: " + path, E_FAIL);
            set_object(result, new Document(path));
            return S_OK;
        }
        if (name == L"Documents") {
            record(L"Documents");
            if (long error = control_number(L"list_error")) return static_cast<HRESULT>(error);
            set_object(result, new Documents());
            return S_OK;
        }
        if (name == L"Visible") {
            if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
                // A property put passes its value as the named argument at rgvarg[0], which
                // argument() skips because it counts only positional ones. The value is logged but
                // not kept, and a get always answers true.
                VARIANT* value = params->cArgs ? &params->rgvarg[0] : nullptr;
                record(L"put Visible=" + text_of(value));
                return S_OK;
            }
            record(L"Visible");
            set_bool(result, true);
            return S_OK;
        }
        // Name is the one member left that reaches this point.
        record(L"Name");
        set_text(result, app());
        return S_OK;
    }
};

class AVDoc : public DispatchObject {
protected:
    const std::vector<std::wstring>& names() const override {
        static const std::vector<std::wstring> members{L"Open", L"BringToFront", L"IsValid", L"Close"};
        return members;
    }
    const wchar_t* missing_key(const std::wstring& name) const override {
        return name == L"IsValid" ? L"isvalid_missing" : nullptr;
    }
    HRESULT invoke(const std::wstring& name, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) override {
        if (name == L"Open") {
            // The path is kept so that a later IsValid on this object can check it; the second
            // argument, the title, is only logged.
            path_ = text_of(argument(params, 0));
            record(L"AVDoc.Open(" + path_ + L", " + text_of(argument(params, 1)) + L")");
            if (fault_due(L"open_fail")) return fail_with_exception(info, L"The document could not be opened.", E_FAIL);
            // Unlike Application.Open, a refused file is reported as a false result, not as an
            // exception.
            set_bool(result, open_document(path_));
            return S_OK;
        }
        if (name == L"BringToFront") {
            record(L"AVDoc.BringToFront()");
            set_bool(result, true);
            return S_OK;
        }
        if (name == L"IsValid") {
            record(L"AVDoc.IsValid()");
            if (long error = control_number(L"isvalid_error")) return static_cast<HRESULT>(error);
            bool valid = false;
            // Compares whole paths exactly, case included, against what is open now.
            for (const auto& doc : open_documents()) valid = valid || doc == path_;
            set_bool(result, valid);
            return S_OK;
        }
        record(L"AVDoc.Close()");
        close_documents();
        set_bool(result, true);
        return S_OK;
    }

private:
    std::wstring path_;
};

class OneNote : public DispatchObject {
protected:
    const std::vector<std::wstring>& names() const override {
        static const std::vector<std::wstring> members{L"GetHierarchy"};
        return members;
    }
    // The name is not checked because GetHierarchy is the only member.
    HRESULT invoke(const std::wstring&, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) override {
        record(L"GetHierarchy(" + text_of(argument(params, 0)) + L", " + text_of(argument(params, 1)) + L")");
        if (long error = control_number(L"hierarchy_error")) {
            if (static_cast<HRESULT>(error) == DISP_E_EXCEPTION)
                return fail_with_exception(info, L"The hierarchy is not available.", E_FAIL);
            return static_cast<HRESULT>(error);
        }
        VARIANT* out = argument(params, 2);
        // The third argument must be a BSTR passed by reference; its old string is freed before
        // the hierarchy is written into it.
        if (out == nullptr || out->vt != (VT_BYREF | VT_BSTR) || out->pbstrVal == nullptr) return DISP_E_TYPEMISMATCH;
        SysFreeString(*out->pbstrVal);
        *out->pbstrVal = SysAllocString(hierarchy().c_str());
        // The answer travels through the out argument, so the result is left empty.
        if (result) VariantInit(result);
        return S_OK;
    }

private:
    // Notebooks, down to sections: the first open document directly in a notebook, the others
    // in a section group, beside a section that is not open in this test.
    static std::wstring hierarchy() {
        // A hierarchy ending in the middle of a Section element, for tests of a parser meeting
        // malformed XML.
        if (control_text(L"hierarchy") == L"broken") return L"<one:Notebooks xmlns:one=\"x\"><one:Section";
        std::wstring ns = option(L"schema", L"2013") == L"2010"
                              ? L"http://schemas.microsoft.com/office/onenote/2010/onenote"
                              : L"http://schemas.microsoft.com/office/onenote/2013/onenote";
        std::wstring xml = L"<?xml version=\"1.0\"?>\n<one:Notebooks xmlns:one=\"" + ns +
                           L"\">\n <one:Notebook name=\"Work\" ID=\"{1}\" path=\"C:\\Notebooks\\Work\\\">\n";
        const auto& docs = open_documents();
        // Example: with open documents A, B and C, A becomes section "a" directly under the Work
        // notebook, while B and C become sections "b" in Group next to Other; with none open,
        // Group holds only Other.
        if (!docs.empty()) xml += L"  <one:Section name=\"a\" ID=\"{2}\" path=\"" + xml_escape(docs[0]) + L"\"/>\n";
        xml += L"  <one:SectionGroup name=\"Group\" ID=\"{3}\" path=\"C:\\Notebooks\\Work\\Group\\\">\n";
        for (std::size_t i = 1; i < docs.size(); ++i)
            xml += L"   <one:Section name=\"b\" ID=\"{4}\" path=\"" + xml_escape(docs[i]) + L"\"/>\n";
        xml += L"   <one:Section name=\"Other\" ID=\"{5}\" path=\"C:\\Notebooks\\Work\\Group\\Other.one\"/>\n";
        xml += L"  </one:SectionGroup>\n </one:Notebook>\n</one:Notebooks>\n";
        return xml;
    }
};

class ClassFactory : public IClassFactory {
public:
    virtual ~ClassFactory() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        *out = nullptr;
        record(L"CreateInstance");
        // Aggregation is refused before any fault, and every request is logged first, refused ones
        // included.
        if (outer) return CLASS_E_NOAGGREGATION;
        if (fault_due(L"create_busy")) return BUSY_CREATING;
        // create_busy is counted, but create_error is read on every request, so it fails each one
        // while it is set.
        if (long error = control_number(L"create_error")) return static_cast<HRESULT>(error);
        IDispatch* object = nullptr;
        if (app() == L"acrobat") object = make_avdoc();
        else if (app() == L"onenote") object = make_onenote();
        else object = make_application();
        // QueryInterface adds the reference handed to the caller, and Release drops the creation
        // reference. A new object then lives only through *out and is destroyed if the interface
        // is refused.
        HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    // Locking the server has no effect on when this process ends.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

IDispatch* make_application() {
    // One application object per process, as the real applications have.
    static IDispatch* application = new Application();
    // The static pointer keeps the first reference for good, so the object never reaches zero;
    // each call adds the reference its caller will release.
    application->AddRef();
    return application;
}

// Each call makes a new object whose single reference belongs to the caller.
IDispatch* make_avdoc() { return new AVDoc(); }
IDispatch* make_onenote() { return new OneNote(); }
IUnknown* make_rot_entry(const std::wstring& path) { return new Document(path); }
IClassFactory* make_class_factory() { return new ClassFactory(); }

}  // namespace fake_com_app
