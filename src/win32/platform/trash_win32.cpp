/*
 * Sends one file to the recycle bin through SHFileOperationW as a silent, unconfirmed, undoable
 * delete. A failed attempt is retried up to TRASH_ATTEMPTS times, and the pauses between attempts
 * go through the given Sleeper rather than a direct sleep. Each attempt's result is logged.
 */
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/platform/trash.h"

namespace tessark::win32 {

bool move_to_trash(const std::filesystem::path& path, HWND owner, Sleeper& sleeper) {
    // The shell wants an absolute path in a list ending with two NULs.
    std::wstring source = std::filesystem::absolute(path).make_preferred().wstring();
    // The two NULs end the path and the list; pFrom needs this double terminator.
    source.push_back(L'\0');
    source.push_back(L'\0');
    // The pauses between attempts are 0.5, 0.75, 1.125 … seconds, seven pauses for eight attempts.
    double pause = 0.5;
    for (int attempt = 1; attempt <= TRASH_ATTEMPTS; ++attempt) {
        SHFILEOPSTRUCTW operation{};
        operation.hwnd = owner;
        operation.wFunc = FO_DELETE;
        operation.pFrom = source.c_str();
        operation.pTo = nullptr;
        // FOF_ALLOWUNDO makes FO_DELETE send the file to the recycle bin instead of deleting it
        // for good.
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
        int result = SHFileOperationW(&operation);
        // A cancelled operation (fAnyOperationsAborted) counts as failed as well.
        if (result == 0 && operation.fAnyOperationsAborted) result = -1;
        logger().debug("OSAdapter.move_to_trash() -> [filename=%s, res=%s]", unicode::path_to_utf8(path),
                       std::to_string(result));
        if (result == 0) return true;
        // There is no pause after the last attempt, so a final failure returns at once.
        if (attempt < TRASH_ATTEMPTS) {
            sleeper.sleep(pause);
            pause *= 1.5;
        }
    }
    return false;
}

}  // namespace tessark::win32
