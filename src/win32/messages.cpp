// The retrying post of the program's window messages.
#include "win32/messages.h"

#include <system_error>

namespace tessark::win32 {

DWORD post_message_raw(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // A failure that leaves GetLastError at 0 is reported as ERROR_GEN_FAILURE, so 0 always means
    // success to post_message.
    if (PostMessageW(hwnd, msg, wparam, lparam)) return 0;
    const DWORD error = GetLastError();
    return error == 0 ? ERROR_GEN_FAILURE : error;
}

void post_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, double backoff, Sleeper& sleeper,
                  const PostFunction& post) {
    for (;;) {
        const DWORD error = post(hwnd, msg, wparam, lparam);
        if (error == 0) return;
        // The limit is checked before each pause, so a pause that has reached RETRY_POST_LIMIT is
        // never slept; the error is thrown instead.
        if (error != ERROR_QUEUE_FULL || backoff >= RETRY_POST_LIMIT)
            throw std::system_error(static_cast<int>(error), std::system_category(), "PostMessageW");
        sleeper.sleep(backoff);
        backoff *= 2;
    }
}

}  // namespace tessark::win32
