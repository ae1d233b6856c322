#pragma once
// Late-bound automation: an IDispatch object reached by member names (GetIDsOfNames, then
// Invoke), as scripting languages use automation servers. Every failure is a ComError with the
// HRESULT and, for exceptions inside the server, its EXCEPINFO.
//
//   Apartment com;                                          // on the message-loop thread
//   Dispatch outlook = Dispatch::create("Outlook.Application");
//   Dispatch mail(outlook.call("CreateItem", 0));
//   Dispatch(mail.get("Attachments")).call("Add", named("Source", path));
//   mail.put("BCC", "x@example.org");
//   std::string body = mail.get("HTMLBody").to_string();
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "win32/com/com_ptr.h"
#include "win32/com/variant.h"

namespace tessark::win32::com {

// An argument passed by name (for example Attachments.Add(Source=...)).
struct NamedArg {
    std::string name;
    Variant value;
};
inline NamedArg named(std::string name, Variant value) { return {std::move(name), std::move(value)}; }

class Dispatch {
public:
    Dispatch() = default;
    explicit Dispatch(ComPtr<IDispatch> object) : object_(std::move(object)) {}
    // The object a call answered with; ComError DISP_E_TYPEMISMATCH when it holds none.
    explicit Dispatch(const Variant& value) : object_(value.to_dispatch()) {}

    // A new automation object of the class registered for the ProgID, in the server's own
    // process or in ours (CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER). A single-instance
    // server such as Outlook answers with its running instance.
    static Dispatch create(const std::string& progid);
    // The running object the server registered as active for the ProgID; ComError
    // MK_E_UNAVAILABLE when there is none.
    static Dispatch get_active(const std::string& progid);

    // Property get and put.
    Variant get(const std::string& name) const;
    void put(const std::string& name, const Variant& value) const;

    // A method (or a parameterised property such as Item(i)) with positional arguments and,
    // mixed in anywhere, named ones: call("Add", named("Source", path)).
    template <class... Args>
    Variant call(const std::string& name, Args&&... args) const {
        std::vector<Variant> positional;
        std::vector<NamedArg> by_name;
        (_collect(positional, by_name, std::forward<Args>(args)), ...);
        return invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET, name, std::move(positional), std::move(by_name));
    }

    // The general form: `flags` as IDispatch::Invoke takes them, arguments in their natural
    // (left-to-right) order.
    Variant invoke(WORD flags, const std::string& name, std::vector<Variant> positional,
                   std::vector<NamedArg> by_name = {}) const;

    // The DISPIDs of a member and of its named arguments; ComError DISP_E_UNKNOWNNAME for a
    // missing member.
    std::vector<DISPID> ids_of(const std::string& name, const std::vector<std::string>& arguments = {}) const;

    IDispatch* get() const { return object_.get(); }
    const ComPtr<IDispatch>& ptr() const { return object_; }
    explicit operator bool() const { return static_cast<bool>(object_); }
    // Lets go of the object (its server may end when this was the last reference).
    void reset() { object_.reset(); }

private:
    template <class T>
    static void _collect(std::vector<Variant>& positional, std::vector<NamedArg>& by_name, T&& arg) {
        if constexpr (std::is_same_v<std::decay_t<T>, NamedArg>) {
            by_name.push_back(std::forward<T>(arg));
        } else {
            positional.emplace_back(std::forward<T>(arg));
        }
    }

    ComPtr<IDispatch> object_;
};

// The class id registered for a ProgID; ComError (CO_E_CLASSSTRING) when none is.
CLSID clsid_from_progid(const std::string& progid);

}  // namespace tessark::win32::com
