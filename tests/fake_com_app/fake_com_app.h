#pragma once
// The stand-in COM application for the tests of the automation and running-object-table
// monitors (built with the tests, never shipped). One program plays every application: a copy
// named like the application's executable (EXCEL.EXE, Illustrator.exe, ONENOTE.EXE, ...) takes
// that application's part. What the program does, what it answers and how the tests steer it
// are described in fake_com_app.cpp; this header is the state the process and its automation
// objects share.
#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

#include <map>
#include <string>
#include <vector>

namespace fake_com_app {

// The options of this run ("key=value;..." from TK_FAKE_EDITOR or --options).
std::wstring option(const std::wstring& key, const std::wstring& fallback = L"");

// Which application this copy plays: "illustrator", "indesign", "photoshop", "acrobat",
// "onenote", or "office" (the running-object-table applications).
const std::wstring& app();

// Appends one line to the call log (the file of the option "log"), at once, so a test can read
// it while this program runs.
void record(const std::wstring& line);

// The fault settings for the next call: the options, overlaid by the control file (option
// "control"), which is read again on every call. Numbers may be decimal or 0x... hex.
long control_number(const std::wstring& key, long fallback = 0);
std::wstring control_text(const std::wstring& key);

// The documents this application has open, in the order they were opened.
const std::vector<std::wstring>& open_documents();
// Opens a document (holds the file without sharing when it exists, registers it in the
// running object table when the option "rot" is 1); false when it cannot.
bool open_document(const std::wstring& path);
// Closes every open document.
void close_documents();

// The automation objects (automation.cpp).
IDispatch* make_application();  // Illustrator, InDesign, Photoshop
IDispatch* make_avdoc();        // Acrobat's AcroExch.AVDoc
IDispatch* make_onenote();      // OneNote's Application
IUnknown* make_rot_entry(const std::wstring& path);  // the object a document is registered with
IClassFactory* make_class_factory();

}  // namespace fake_com_app
