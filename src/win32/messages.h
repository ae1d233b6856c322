#pragma once
// The program's private window messages and the retrying post that every part of the Windows
// shell uses to send them (the sync poller's ticks, the hand-over, the flyout's hide request).
#include <windows.h>

#include <functional>

#include "tessark/base/clock.h"

namespace tessark::win32 {

inline constexpr UINT WMAPP_NOTIFYCALLBACK = WM_APP + 1;  // tray icon events
inline constexpr UINT WMAPP_HIDEFLYOUT = WM_APP + 2;      // ask the main window to hide the flyout
inline constexpr UINT WMAPP_SYNCDOCS = WM_APP + 3;        // tick of the sync poller
inline constexpr UINT WMAPP_OPENDOCS = WM_APP + 4;        // handle the queued request texts
inline constexpr UINT WMAPP_DOCUMENTACTION = WM_APP + 5;  // run the entry chosen in a flyout row's menu

// The Windows error of a full message queue.
inline constexpr DWORD ERROR_QUEUE_FULL = 1816;  // ERROR_NOT_ENOUGH_QUOTA
// The first pause of the retrying post; it doubles while it stays below RETRY_POST_LIMIT.
inline constexpr double RETRY_POST_FIRST_PAUSE = 0.1;
inline constexpr double RETRY_POST_LIMIT = 2.0;

// The raw post: answers the Windows error, 0 on success.
using PostFunction = std::function<DWORD(HWND, UINT, WPARAM, LPARAM)>;

// PostMessageW with its error code.
DWORD post_message_raw(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Posts the message. A full queue (error 1816) is retried after 0.1, 0.2, 0.4, 0.8 and 1.6 s
// (six attempts in all); after that, and at once for any other error, throws
// std::system_error with the Windows error.
void post_message(HWND hwnd, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0,
                  double backoff = RETRY_POST_FIRST_PAUSE, Sleeper& sleeper = system_sleeper(),
                  const PostFunction& post = post_message_raw);

}  // namespace tessark::win32
