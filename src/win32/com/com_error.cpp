// ComError: the HRESULT and the exception information of a failed COM call, and its text.
#include "win32/com/com_error.h"

#include <oleauto.h>

#include <cstdio>
#include <utility>

#include "tessark/base/util/unicode.h"

namespace tessark::win32::com {

namespace {

std::string _bstr_text(BSTR text) {
    if (text == nullptr) return {};
    return unicode::narrow(std::wstring_view(text, SysStringLen(text)));
}

// The text is "<context> failed: 0x........", then the system's message when it has one, then a
// bracket with source, description and scode only when at least one of the three is set.
std::string _text(std::uint32_t hr, const std::string& context, std::uint32_t scode, const std::string& source,
                  const std::string& description) {
    std::string text = context + " failed: " + hresult_hex(hr);
    if (std::string message = hresult_message(static_cast<HRESULT>(hr)); !message.empty()) text += " " + message;
    if (!source.empty() || !description.empty() || scode != 0) {
        text += " [source=" + source + ", description=" + description + ", scode=" + hresult_hex(scode) + "]";
    }
    return text;
}

}  // namespace

// Delegates with an empty Info, so scode stays zero, source and description stay empty and the
// bracket part of the message is left out.
ComError::ComError(HRESULT hr, const std::string& context) : ComError(hr, context, Info{}) {}

ComError::ComError(HRESULT hr, const std::string& context, const EXCEPINFO* info)
    : ComError(hr, context, _read(info)) {}

ComError::ComError(HRESULT hr, const std::string& context, Info info)
    : std::runtime_error(_text(static_cast<std::uint32_t>(hr), context, info.scode, info.source, info.description)),
      hresult_(static_cast<std::uint32_t>(hr)),
      scode_(info.scode),
      source_(std::move(info.source)),
      description_(std::move(info.description)) {}

// Works on a copy, so a deferred fill-in writes its strings into the copy and the caller's
// EXCEPINFO is not changed.
ComError::Info ComError::_read(const EXCEPINFO* info) {
    Info read;
    if (info == nullptr) return read;
    EXCEPINFO filled = *info;
    // A server may leave the strings to be filled on demand; those filled here belong to the
    // copy, the caller clears the original's.
    if (filled.pfnDeferredFillIn != nullptr) filled.pfnDeferredFillIn(&filled);
    // A nonzero scode wins; otherwise a nonzero wCode is placed in the range from 0x80040200
    // (wCode 5 gives 0x80040205); both zero give 0.
    read.scode = filled.scode != 0 ? static_cast<std::uint32_t>(filled.scode)
                                   : (filled.wCode != 0 ? 0x80040200u + filled.wCode : 0u);
    read.source = _bstr_text(filled.bstrSource);
    read.description = _bstr_text(filled.bstrDescription);
    // Only a pointer that differs from the original's was added by the fill-in and belongs to the
    // copy; the original's strings stay for the caller (ExcepInfo in dispatch.cpp) to free, so
    // each string is freed exactly once.
    if (filled.bstrSource != info->bstrSource) SysFreeString(filled.bstrSource);
    if (filled.bstrDescription != info->bstrDescription) SysFreeString(filled.bstrDescription);
    if (filled.bstrHelpFile != info->bstrHelpFile) SysFreeString(filled.bstrHelpFile);
    return read;
}

HRESULT check(HRESULT hr, const std::string& context) {
    if (FAILED(hr)) throw ComError(hr, context);
    return hr;
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its address
// through the cast of &buffer, which is why it is released with LocalFree; language 0 lets the
// system choose.
std::string hresult_message(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                        nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return unicode::narrow(text);
}

std::string hresult_hex(std::uint32_t code) {
    // Sixteen bytes hold "0x", eight hex digits and the terminator; %08X pads with zeros, so 5
    // becomes "0x00000005".
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace tessark::win32::com
