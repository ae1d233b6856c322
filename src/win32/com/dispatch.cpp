// Dispatch: creation by ProgID, the active object, and calls by name through
// GetIDsOfNames and Invoke.
#include "win32/com/dispatch.h"

#include <objbase.h>
#include <oleauto.h>

#include "tessark/base/util/unicode.h"
#include "win32/com/com_error.h"

namespace tessark::win32::com {

namespace {

// Clears what the server wrote into an EXCEPINFO.
struct ExcepInfo {
    // Zero-initialised so that the destructor can free every field unconditionally: SysFreeString
    // does nothing for a null pointer, which covers fields the server never wrote.
    EXCEPINFO info{};
    ~ExcepInfo() {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    }
};

}  // namespace

CLSID clsid_from_progid(const std::string& progid) {
    CLSID clsid{};
    // The ProgID is widened for CLSIDFromProgID and also named in the context of the ComError a
    // failure throws.
    check(CLSIDFromProgID(unicode::widen(progid).c_str(), &clsid), "CLSIDFromProgID(" + progid + ")");
    return clsid;
}

Dispatch Dispatch::create(const std::string& progid) {
    const CLSID clsid = clsid_from_progid(progid);
    ComPtr<IDispatch> object;
    check(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                           object.put_void()),
          "CoCreateInstance(" + progid + ")");
    return Dispatch(std::move(object));
}

Dispatch Dispatch::get_active(const std::string& progid) {
    const CLSID clsid = clsid_from_progid(progid);
    ComPtr<IUnknown> unknown;
    // GetActiveObject gives an IUnknown; IDispatch is then asked for separately, and a failure of
    // either call throws.
    check(GetActiveObject(clsid, nullptr, unknown.put()), "GetActiveObject(" + progid + ")");
    ComPtr<IDispatch> object;
    check(unknown->QueryInterface(IID_IDispatch, object.put_void()), "QueryInterface(IDispatch)");
    return Dispatch(std::move(object));
}

std::vector<DISPID> Dispatch::ids_of(const std::string& name, const std::vector<std::string>& arguments) const {
    // An empty Dispatch throws E_POINTER, with the member name as context, instead of calling
    // through a null pointer.
    if (!object_) throw ComError(E_POINTER, name);
    // The member name comes first and its argument names follow, so ids[0] is the member's DISPID
    // and ids[i + 1] belongs to the i-th named argument.
    std::vector<std::wstring> wide{unicode::widen(name)};
    for (const auto& argument : arguments) wide.push_back(unicode::widen(argument));
    std::vector<LPOLESTR> names;
    // The pointers are taken only after `wide` is complete, so no reallocation can move the
    // buffers they point into; `wide` outlives the GetIDsOfNames call.
    for (auto& text : wide) names.push_back(text.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    check(object_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT,
                                 ids.data()),
          name);
    return ids;
}

Variant Dispatch::get(const std::string& name) const { return invoke(DISPATCH_PROPERTYGET, name, {}); }

void Dispatch::put(const std::string& name, const Variant& value) const {
    invoke(DISPATCH_PROPERTYPUT, name, {value});
}

Variant Dispatch::invoke(WORD flags, const std::string& name, std::vector<Variant> positional,
                         std::vector<NamedArg> by_name) const {
    std::vector<std::string> argument_names;
    for (const auto& arg : by_name) argument_names.push_back(arg.name);
    const std::vector<DISPID> ids = ids_of(name, argument_names);

    // Invoke takes the arguments last to first, the named ones ahead of the positional ones.
    std::vector<VARIANT> args;
    std::vector<DISPID> named_ids;
    // Named arguments go first in rgvarg, in the same order as their DISPIDs in named_ids, because
    // IDispatch pairs the two arrays by position. call("Add", a, b, named("Source", s)) gives args
    // {s, b, a} and named_ids {id of Source}.
    for (std::size_t i = 0; i < by_name.size(); ++i) {
        args.push_back(by_name[i].value.get());
        named_ids.push_back(ids[i + 1]);
    }
    for (auto it = positional.rbegin(); it != positional.rend(); ++it) args.push_back(it->get());
    // A property put names its value as the DISPID_PROPERTYPUT argument.
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cArgs = static_cast<UINT>(args.size());
    // For a put, the single DISPID_PROPERTYPUT entry pairs with rgvarg[0], the value that put()
    // passes as the only positional argument.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    } else if (!named_ids.empty()) {
        params.rgdispidNamedArgs = named_ids.data();
        params.cNamedArgs = static_cast<UINT>(named_ids.size());
    }

    Variant result;
    // ExcepInfo frees the server's strings when the method ends, after ComError has already copied
    // their text in _read.
    ExcepInfo exception;
    UINT bad_argument = 0;
    // result.put() clears result and hands its VARIANT slot to Invoke, which writes the return
    // value there.
    const HRESULT hr = object_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.put(),
                                       &exception.info, &bad_argument);
    // The EXCEPINFO is passed on only for DISP_E_EXCEPTION, the one result for which the server
    // fills it; other failures carry the HRESULT alone.
    if (FAILED(hr)) throw ComError(hr, name, hr == DISP_E_EXCEPTION ? &exception.info : nullptr);
    return result;
}

}  // namespace tessark::win32::com
