// Variant: construction, copying and the conversions through VariantChangeType.
#include "win32/com/variant.h"

#include <utility>

#include "tessark/base/util/unicode.h"
#include "win32/com/bstr.h"
#include "win32/com/com_error.h"

namespace tessark::win32::com {

// VariantInit sets VT_EMPTY, so every constructor that delegates here starts from a state
// VariantClear accepts.
Variant::Variant() { VariantInit(&value_); }

Variant::Variant(bool value) : Variant() {
    value_.vt = VT_BOOL;
    value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant::Variant(int value) : Variant() {
    value_.vt = VT_I4;
    value_.lVal = value;
}

// long is 32 bits on Windows, so the cast to int loses nothing and the value is stored as VT_I4.
Variant::Variant(long value) : Variant(static_cast<int>(value)) {}

Variant::Variant(std::int64_t value) : Variant() {
    value_.vt = VT_I8;
    value_.llVal = value;
}

Variant::Variant(double value) : Variant() {
    value_.vt = VT_R8;
    value_.dblVal = value;
}

Variant::Variant(const char* utf8) : Variant(std::string_view(utf8 ? utf8 : "")) {}

Variant::Variant(const std::string& utf8) : Variant(std::string_view(utf8)) {}

Variant::Variant(std::string_view utf8) : Variant() {
    value_.vt = VT_BSTR;
    // Bstr converts UTF-8 to UTF-16; detach passes ownership to the VARIANT, whose destructor
    // frees it through VariantClear.
    value_.bstrVal = Bstr(utf8).detach();
}

Variant::Variant(const wchar_t* text) : Variant() {
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocString(text ? text : L"");
    if (value_.bstrVal == nullptr) throw std::bad_alloc();
}

// AddRef balances the Release that VariantClear performs later, so the caller keeps its own
// reference; a null object stays VT_DISPATCH with a null pointer.
Variant::Variant(IDispatch* object) : Variant() {
    value_.vt = VT_DISPATCH;
    value_.pdispVal = object;
    if (object) object->AddRef();
}

Variant::Variant(IUnknown* object) : Variant() {
    value_.vt = VT_UNKNOWN;
    value_.punkVal = object;
    if (object) object->AddRef();
}

// VariantCopy deep-copies: a BSTR is duplicated and an interface gets its own reference, so both
// VARIANTs can be cleared independently.
Variant::Variant(const VARIANT& other) : Variant() { check(VariantCopy(&value_, const_cast<VARIANT*>(&other)), "VariantCopy"); }

// The bits are taken over and the source is reset to VT_EMPTY, so clearing it afterwards cannot
// free what this Variant now owns.
Variant Variant::adopt(VARIANT& owned) {
    Variant variant;
    variant.value_ = owned;
    VariantInit(&owned);
    return variant;
}

Variant Variant::missing() {
    Variant variant;
    variant.value_.vt = VT_ERROR;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the automation convention for an optional argument
    // that is left out.
    variant.value_.scode = DISP_E_PARAMNOTFOUND;
    return variant;
}

Variant::Variant(const Variant& other) : Variant(other.value_) {}

// The bits move and the source is reset to VT_EMPTY, so only one destructor clears the value.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant& Variant::operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
}

Variant::~Variant() { VariantClear(&value_); }

VARIANT* Variant::put() {
    VariantClear(&value_);
    return &value_;
}

// Converts into a new Variant and leaves this one as it is; a failed conversion, such as
// non-numeric text to VT_I8, throws ComError.
Variant Variant::_converted(VARTYPE type) const {
    Variant converted;
    check(VariantChangeType(converted.put(), const_cast<VARIANT*>(&value_), 0, type), "VariantChangeType");
    return converted;
}

std::string Variant::to_string() const {
    // A BSTR is read directly without conversion; a null bstrVal gives the empty string.
    if (value_.vt == VT_BSTR) return Bstr::to_utf8(value_.bstrVal);
    return Bstr::to_utf8(_converted(VT_BSTR).value_.bstrVal);
}

std::int64_t Variant::to_int() const { return _converted(VT_I8).value_.llVal; }

double Variant::to_double() const { return _converted(VT_R8).value_.dblVal; }

// Any nonzero boolVal counts as true, not only VARIANT_TRUE.
bool Variant::to_bool() const { return _converted(VT_BOOL).value_.boolVal != VARIANT_FALSE; }

// VT_DISPATCH is shared with a new reference and VT_UNKNOWN is asked for IDispatch; anything else,
// including a null pointer of either type, throws DISP_E_TYPEMISMATCH.
ComPtr<IDispatch> Variant::to_dispatch() const {
    if (value_.vt == VT_DISPATCH && value_.pdispVal != nullptr) return ComPtr<IDispatch>::share(value_.pdispVal);
    if (value_.vt == VT_UNKNOWN && value_.punkVal != nullptr) {
        ComPtr<IDispatch> object;
        if (SUCCEEDED(value_.punkVal->QueryInterface(IID_IDispatch, object.put_void()))) return object;
    }
    throw ComError(DISP_E_TYPEMISMATCH, "Variant::to_dispatch");
}

}  // namespace tessark::win32::com
