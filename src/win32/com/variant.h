#pragma once
// An owning VARIANT, the value type of automation calls: made from the C++ values the program
// passes (texts are UTF-8), read back with conversions that throw ComError when the value
// cannot become the asked-for type.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "win32/com/com_ptr.h"

namespace tessark::win32::com {

class Variant {
public:
    Variant();  // VT_EMPTY
    Variant(bool value);
    Variant(int value);
    Variant(long value);
    Variant(std::int64_t value);
    Variant(double value);
    Variant(const char* utf8);
    Variant(const std::string& utf8);
    Variant(std::string_view utf8);
    Variant(const wchar_t* text);
    // An interface value (VT_DISPATCH, or VT_UNKNOWN when it is no IDispatch); adds a reference.
    Variant(IDispatch* object);
    Variant(IUnknown* object);
    // A copy of a VARIANT held elsewhere.
    explicit Variant(const VARIANT& other);
    // Takes over a VARIANT the caller owns and leaves it empty.
    static Variant adopt(VARIANT& owned);
    // The value automation servers read as "argument left out".
    static Variant missing();

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant other) noexcept;
    ~Variant();

    VARTYPE type() const { return value_.vt; }
    // VT_EMPTY or VT_NULL.
    bool is_empty() const { return value_.vt == VT_EMPTY || value_.vt == VT_NULL; }

    // Conversions as VariantChangeType makes them; ComError (DISP_E_TYPEMISMATCH and the like)
    // when the value does not convert.
    std::string to_string() const;
    std::int64_t to_int() const;
    double to_double() const;
    bool to_bool() const;
    // The object of a VT_DISPATCH (or an IDispatch-capable VT_UNKNOWN); ComError
    // DISP_E_TYPEMISMATCH otherwise.
    ComPtr<IDispatch> to_dispatch() const;

    const VARIANT& get() const { return value_; }
    // For out-parameters: clears the value and hands out the slot.
    VARIANT* put();

private:
    Variant _converted(VARTYPE type) const;
    VARIANT value_;
};

}  // namespace tessark::win32::com
