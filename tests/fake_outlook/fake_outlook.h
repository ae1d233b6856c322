#pragma once
// What the tests and the stand-in Outlook share: the class id the test registers for the ProgID
// "Outlook.Application", and the keys of the stand-in's configuration file.
//
// The configuration file (its path is the stand-in's first argument, registered with it under
// LocalServer32) holds "key=value" lines and is read again for every new application object,
// so one running stand-in serves test after test. Its process id goes to "<config>.pid".
//   log                    the call log; one line per call, appended ("\r" and "\n" written as
//                          "\\r" and "\\n"); the last HTMLBody put also goes to "<log>.body"
//   create_error           HRESULT the class factory answers instead of an object
//   create_item_error      HRESULT of CreateItem
//   attach_error           HRESULT of Attachments.Add from call number attach_fail_at (1-based,
//                          default 1) on; with attach_scode, a DISP_E_EXCEPTION carries it
//   display_error          HRESULT of Display
//   body_get_error         HRESULT of reading HTMLBody
//   body_file              the HTMLBody the mail has once displayed (template and signature);
//                          before Display it is "<html><body></body></html>"
//   linger_ms              how long the stand-in stays after its last object is let go (1000)
#include <windows.h>

namespace tessark::test::fake_outlook {

// {7C4E1A52-3B9D-4F6A-8E21-5D0C9B3A7F14}
inline constexpr CLSID CLSID_FAKE_OUTLOOK = {0x7c4e1a52, 0x3b9d, 0x4f6a, {0x8e, 0x21, 0x5d, 0x0c, 0x9b, 0x3a, 0x7f, 0x14}};
inline constexpr const wchar_t* CLSID_TEXT = L"{7C4E1A52-3B9D-4F6A-8E21-5D0C9B3A7F14}";
inline constexpr const wchar_t* PROGID = L"Outlook.Application";
inline constexpr const wchar_t* WINDOW_CLASS = L"rctrl_renwnd32";

}  // namespace tessark::test::fake_outlook
