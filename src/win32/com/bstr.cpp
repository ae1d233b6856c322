// Bstr: allocation with SysAllocStringLen, conversion through the program's UTF-16 helpers.
#include "win32/com/bstr.h"

#include <stdexcept>
#include <utility>

#include "tessark/base/util/unicode.h"

namespace tessark::win32::com {

namespace {

// SysAllocStringLen copies exactly `length` UTF-16 units and adds a terminating NUL, so text with
// embedded NULs survives whole; a null result is turned into std::bad_alloc instead of being
// returned.
BSTR _allocate(const wchar_t* text, std::size_t length) {
    BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace

Bstr::Bstr(std::string_view utf8) {
    const std::wstring wide = unicode::widen(utf8);
    text_ = _allocate(wide.data(), wide.size());
}

Bstr Bstr::adopt(BSTR owned) {
    Bstr bstr;
    bstr.text_ = owned;
    return bstr;
}

// A null source leaves the copy null, because text_ starts out null; otherwise a fresh BSTR of the
// same length is allocated, so the two never share storage.
Bstr::Bstr(const Bstr& other) {
    if (other.text_ != nullptr) text_ = _allocate(other.text_, SysStringLen(other.text_));
}

Bstr::Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

// Taking `other` by value serves both copy and move assignment: the old text ends up in `other`
// and is freed by its destructor.
Bstr& Bstr::operator=(Bstr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
}

Bstr::~Bstr() { SysFreeString(text_); }

BSTR* Bstr::put() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
}

BSTR Bstr::detach() { return std::exchange(text_, nullptr); }

std::string Bstr::to_utf8(BSTR text) {
    if (text == nullptr) return {};
    return unicode::narrow(std::wstring_view(text, SysStringLen(text)));
}

}  // namespace tessark::win32::com
