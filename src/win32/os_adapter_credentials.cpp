// The credential prompt of proxy authentication and the stored proxy credentials (protected
// with the user's data protection in the user's settings). The credential dialog's library is
// loaded when the prompt is first needed (see system_library.h).
#include <windows.h>
#include <wincred.h>
#include <objbase.h>

#include <vector>

#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/os_adapter.h"
#include "win32/system_library.h"

namespace tessark::win32 {

namespace {
// Each of the three buffers holds 63 characters plus the terminator. The sizes are passed to the
// unpack call as character counts, so a longer entry makes the unpack fail and yields no
// credentials.
constexpr DWORD FIELD_SIZE = 64;  // characters, terminator included
// Asks for a generic user name and password rather than a Windows logon, and adds the "remember"
// checkbox, whose state comes back through the save flag.
constexpr DWORD PROMPT_FLAGS = CREDUIWIN_GENERIC | CREDUIWIN_CHECKBOX;

using PromptFunction = decltype(&CredUIPromptForWindowsCredentialsW);
using UnpackFunction = decltype(&CredUnPackAuthenticationBufferW);
}  // namespace

// Unpacks the prompt's packed buffer into user and password, each narrowed to UTF-8; the domain is
// read but dropped. Absent when the function cannot be loaded from credui.dll or the unpacking
// fails.
std::optional<Credentials> unpack_credentials(void* buffer, ULONG size, bool save) {
    wchar_t user[FIELD_SIZE] = {};
    wchar_t domain[FIELD_SIZE] = {};
    wchar_t password[FIELD_SIZE] = {};
    DWORD user_size = FIELD_SIZE;
    DWORD domain_size = FIELD_SIZE;
    DWORD password_size = FIELD_SIZE;
    const auto unpack = system_function<UnpackFunction>(L"credui.dll", "CredUnPackAuthenticationBufferW");
    // Flag 0 unpacks the buffer as given, without asking for protected credentials to be
    // decrypted.
    const BOOL ok = unpack && unpack(0, buffer, size, user, &user_size, domain, &domain_size, password, &password_size);
    std::optional<Credentials> out;
    if (ok) out = Credentials{unicode::narrow(user), unicode::narrow(password), save};
    // The wide password copy is wiped before returning, on success and on failure alike.
    SecureZeroMemory(password, sizeof(password));
    return out;
}

// Shows the system credential dialog with the given caption and message. Absent when credui.dll is
// missing, the user cancels or the dialog fails; otherwise the user name, password and checkbox
// state.
std::optional<Credentials> OSAdapter::prompt_for_credentials(const std::string& caption, const std::string& message) {
    // The busy state lasts for the whole modal prompt. The dialog has no parent window, so it is
    // not owned by the main window.
    MainWindow::Busy asking(window);
    const std::wstring wide_message = unicode::widen(message);
    const std::wstring wide_caption = unicode::widen(caption);
    CREDUI_INFOW info{};
    info.cbSize = sizeof(info);
    info.hwndParent = nullptr;
    info.pszMessageText = wide_message.c_str();
    info.pszCaptionText = wide_caption.c_str();
    info.hbmBanner = nullptr;
    ULONG package = 0;
    void* out_buffer = nullptr;
    ULONG out_size = 0;
    // Starting at TRUE shows the checkbox already ticked.
    BOOL save = TRUE;
    const auto prompt = system_function<PromptFunction>(L"credui.dll", "CredUIPromptForWindowsCredentialsW");
    if (!prompt) {
        logger().warning("OSAdapter#prompt_for_credentials() -> credui.dll not available");
        return std::nullopt;
    }
    // A cancelled dialog also returns nonzero here and is logged only at debug level.
    const DWORD result = prompt(&info, 0, &package, nullptr, 0, &out_buffer, &out_size, &save, PROMPT_FLAGS);
    if (result != 0) {
        logger().debug("OSAdapter#prompt_for_credentials() -> %d", static_cast<int>(result));
        return std::nullopt;
    }
    std::optional<Credentials> credentials = unpack_credentials(out_buffer, out_size, save != FALSE);
    // The returned buffer holds the packed password. It is wiped and then freed with CoTaskMemFree
    // only after unpacking has copied out what is needed.
    if (out_buffer) {
        SecureZeroMemory(out_buffer, out_size);
        CoTaskMemFree(out_buffer);
    }
    return credentials;
}

// The settings name is the MD5 hex of the netloc, so storing and loading must both go through this
// to meet.
std::string proxy_credentials_name(const std::string& netloc) { return crypto::md5_hex(netloc); }

void OSAdapter::store_proxy_credentials(const std::string& netloc, const std::string& username,
                                        const std::string& password) {
    // Kept as one encrypted "user:password" value under that name.
    UserSettings()->set_encrypted(proxy_credentials_name(netloc), username + ":" + password);
}

std::optional<std::pair<std::string, std::string>> OSAdapter::load_proxy_credentials(const std::string& netloc) {
    const std::optional<std::string> text = UserSettings()->get_decrypted(proxy_credentials_name(netloc));
    // A missing, undecryptable or empty value gives no credentials.
    if (!text || text->empty()) return std::nullopt;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Splits at the first colon, so "alice:pa:ss" gives the user "alice" and the password "pa:ss".
    return std::make_pair(text->substr(0, colon), text->substr(colon + 1));
}

}  // namespace tessark::win32
