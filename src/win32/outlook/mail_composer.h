#pragma once
// Composing an e-mail in Microsoft Outlook through its automation interface, for the "attach"
// action: the downloaded documents become attachments, their titles a list of links at the top
// of the HTML body in the font of the user's mail template, an agreed blind-copy address is
// set, and the mail window is shown and brought to the front for the user to finish. The mail
// is never sent or saved here.
#include <string>

#include "tessark/base/clock.h"
#include "tessark/docs/dialogs.h"
#include "tessark/base/util/json.h"

namespace tessark::win32::outlook {

inline constexpr const char* PROGID = "Outlook.Application";
inline constexpr int OL_MAIL_ITEM = 0;    // CreateItem's item type of a mail
inline constexpr int OL_FORMAT_HTML = 2;  // BodyFormat of an HTML mail
inline constexpr const wchar_t* OUTLOOK_WINDOW_CLASSNAME = L"rctrl_renwnd32";  // its main window

// Alert texts of a failed attachment; German in every language setting.
inline constexpr const char* ATTACH_FAILED_TITLE = "E-Mail kann nicht erstellt werden";
inline constexpr const char* ATTACH_SIZE_LIMIT_MESSAGE =
    "Die Anh\xC3\xA4nge \xC3\xBC" "berschreiten das zul\xC3\xA4ssige Gr\xC3\xB6sse" "n-Limit des Mail-Systems.";
inline constexpr const char* ATTACH_FAILED_MESSAGE = "Es ist ein Fehler beim Hinzuf\xC3\xBCgen der Anh\xC3\xA4nge aufgetreten.";

// Composes and shows the mail for the document's metadata ("payloads", "flags"). Runs on the
// message-loop thread and blocks it while Outlook answers and (up to about 10 s) while its
// window is looked for. Outlook missing or refusing: an error log line, no mail. A failed
// attachment: the alert above, no mail. Throws com::ComError only for
// RPC_E_CANTCALLOUT_ININPUTSYNCCALL while connecting, which the caller's dispatch reports.
void compose_mail(const Json& metadata, Dialogs& dialogs, Sleeper& sleeper);

}  // namespace tessark::win32::outlook
