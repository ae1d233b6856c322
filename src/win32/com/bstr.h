#pragma once
// An owning BSTR, the string type of automation calls. UTF-8 on our side, UTF-16 inside.
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

namespace tessark::win32::com {

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8);
    // Takes over a BSTR the caller owns (as an out-parameter gives it).
    static Bstr adopt(BSTR owned);

    Bstr(const Bstr& other);
    Bstr(Bstr&& other) noexcept;
    Bstr& operator=(Bstr other) noexcept;
    ~Bstr();

    BSTR get() const { return text_; }
    // For out-parameters: frees the current text and hands out the slot.
    BSTR* put();
    // Gives up ownership without freeing.
    BSTR detach();

    std::string str() const { return to_utf8(text_); }
    // The text of any BSTR (null is the empty text); embedded NULs are kept.
    static std::string to_utf8(BSTR text);

private:
    BSTR text_ = nullptr;
};

}  // namespace tessark::win32::com
