// The shared COM layer under Wine: values across the UTF-16 boundary, the error type's codes and
// text, and the running object table by file moniker (an object of this test registered there
// and found again by path, through its display name, and as an automation object).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "win32/com/apartment.h"
#include "win32/com/bstr.h"
#include "win32/com/com_error.h"
#include "win32/com/dispatch.h"
#include "win32/com/running_object_table.h"
#include "win32/com/variant.h"

namespace tessark::test {
namespace {

using namespace tessark::win32::com;
namespace fs = std::filesystem;

TEST(ComLayer, TextsCrossTheUtf16BoundaryUnchanged) {
    // The text holds two-, three- and four-byte UTF-8 sequences, the last needing a surrogate pair
    // in UTF-16, plus characters that XML would escape.
    const std::string text = "Gr\xC3\xBCsse \xE2\x82\xAC \xF0\x9F\x93\x84 <a&b>";
    EXPECT_EQ(Bstr(text).str(), text);
    EXPECT_EQ(Variant(text).to_string(), text);
    // The embedded NUL survives the round trip, so Bstr keeps the length rather than stopping at
    // the first zero.
    EXPECT_EQ(Bstr(std::string("a\0b", 3)).str(), std::string("a\0b", 3));
    Bstr copied = Bstr(text);
    // After the move the target owns the text and reads it back unchanged.
    Bstr moved = std::move(copied);
    EXPECT_EQ(moved.str(), text);
    // A default-constructed Bstr reads as an empty string.
    EXPECT_EQ(Bstr().str(), "");
}

TEST(ComLayer, VariantConversions) {
    EXPECT_EQ(Variant(42).to_int(), 42);
    // A numeric string converts to an int, and an int converts to its decimal text.
    EXPECT_EQ(Variant("17").to_int(), 17);
    EXPECT_EQ(Variant(2).to_string(), "2");
    EXPECT_TRUE(Variant(true).to_bool());
    EXPECT_FALSE(Variant(false).to_bool());
    EXPECT_TRUE(Variant().is_empty());
    EXPECT_EQ(Variant(false).type(), VT_BOOL);
    EXPECT_EQ(Variant("x").type(), VT_BSTR);
    try {
        // A non-numeric string fails to convert with DISP_E_TYPEMISMATCH, which hresult() reports
        // as an unsigned 32-bit value.
        Variant("not a number").to_int();
        FAIL() << "no error";
    } catch (const ComError& error) {
        EXPECT_EQ(error.hresult(), static_cast<std::uint32_t>(DISP_E_TYPEMISMATCH));
    }
    // An int variant holds no dispatch pointer, so asking for one throws.
    EXPECT_THROW(Variant(3).to_dispatch(), ComError);
    Variant copy = Variant("abc");
    // After the copy both variants stay readable with the same text, so the copy does not take
    // over the original's string.
    Variant other = copy;
    EXPECT_EQ(other.to_string(), "abc");
    EXPECT_EQ(copy.to_string(), "abc");
}

TEST(ComLayer, ErrorCarriesCodeAndText) {
    // Without EXCEPINFO the scode is 0, and what() reads "<operation> failed: 0x" followed by
    // eight upper-case hex digits.
    const ComError error(static_cast<HRESULT>(E_CANTCALLOUT_ININPUTSYNCCALL), "CreateItem");
    EXPECT_TRUE(error.is(0x8001010D));
    EXPECT_EQ(error.scode(), 0u);
    EXPECT_NE(std::string(error.what()).find("CreateItem failed: 0x8001010D"), std::string::npos) << error.what();

    EXCEPINFO info{};
    info.scode = static_cast<SCODE>(E_GENERIC_FAIL);
    info.bstrSource = SysAllocString(L"Microsoft Outlook");
    info.bstrDescription = SysAllocString(L"Zu gro\u00DF");
    // The two strings are freed right after construction and read afterwards, so the error must
    // hold its own copies of source and description.
    const ComError exception(DISP_E_EXCEPTION, "Add", &info);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    EXPECT_TRUE(exception.is(E_EXCEPTION));
    // The scode and the hex in what() come from the EXCEPINFO, not from the DISP_E_EXCEPTION
    // passed as the result.
    EXPECT_EQ(exception.scode(), E_GENERIC_FAIL);
    EXPECT_EQ(exception.source(), "Microsoft Outlook");
    EXPECT_EQ(exception.description(), "Zu gro\xC3\x9F");
    const std::string what = exception.what();
    EXPECT_NE(what.find("Microsoft Outlook"), std::string::npos) << what;
    EXPECT_NE(what.find("0x80004005"), std::string::npos) << what;
    // DISP_E_UNKNOWNNAME counts as a missing member; an exception result does not.
    EXPECT_TRUE(ComError(DISP_E_UNKNOWNNAME, "Open").is_missing_member());
    EXPECT_FALSE(exception.is_missing_member());
    // check throws only for failure codes and returns success codes such as S_FALSE unchanged.
    EXPECT_THROW(check(E_FAIL, "x"), ComError);
    EXPECT_EQ(check(S_FALSE, "x"), S_FALSE);
}

TEST(ComLayer, UnknownProgIdAndNothingActive) {
    Apartment com;
    try {
        // Creating from an unregistered ProgID fails, but not with the input-synchronous call
        // code.
        Dispatch::create("Tessark.NoSuchApplication");
        FAIL() << "created";
    } catch (const ComError& error) {
        EXPECT_FALSE(error.is(E_CANTCALLOUT_ININPUTSYNCCALL));
    }
    RunningObjectTable table;
    // A path that nothing registered: is_running is false, and get_object throws a ComError that
    // is E_UNAVAILABLE.
    const fs::path nowhere = fs::temp_directory_path() / "tessark-not-running-4711.xls";
    EXPECT_FALSE(table.is_running(nowhere));
    try {
        table.get_object(nowhere);
        FAIL() << "found";
    } catch (const ComError& error) {
        EXPECT_TRUE(error.is(E_UNAVAILABLE)) << error.what();
    }
}

// A minimal automation object to put into the table.
class Dummy : public IDispatch {
public:
    // Only IUnknown and IDispatch are served, both as the same IDispatch pointer, and each success
    // adds a reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counter never deletes the object, since it lives on the test's stack; the test only
    // reads refs afterwards.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Every id starts as DISPID_UNKNOWN. Only FullName as the first name maps to 1, and asking for
    // more names than one still returns DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (std::wstring(names[0]) != L"FullName") return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        // The returned BSTR is newly allocated on each call; the caller's result owns it.
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(L"C:\\docs\\Offerte.xls");
        return S_OK;
    }
    // Starts at 1 for the stack owner, so a count back at 1 means every reference taken by the
    // table and Dispatch was released.
    ULONG refs = 1;
};

TEST(ComLayer, RunningObjectTableByFileMoniker) {
    Apartment com;
    RunningObjectTable table;
    // The directory is never created and the name contains a space, so the table works from the
    // moniker's path alone.
    const fs::path document = fs::temp_directory_path() / "tessark-rot-test" / "Offerte 2024.xls";
    Dummy object;
    {
        // The registration lasts to the end of this block; leaving the block removes the object
        // from the table.
        auto registration = table.register_object(document, &object);
        EXPECT_TRUE(table.is_running(document));
        Dispatch found = table.get_object(document);
        EXPECT_EQ(found.get("FullName").to_string(), "C:\\docs\\Offerte.xls");
        try {
            // Quit is unknown to GetIDsOfNames, so the call fails as a missing member.
            found.call("Quit");
            FAIL() << "called";
        } catch (const ComError& error) {
            EXPECT_TRUE(error.is_missing_member()) << error.what();
        }
        bool listed = false;
        // display_names must contain the document's path exactly as path::string() gives it.
        for (const auto& name : table.display_names()) listed = listed || name == document.string();
        EXPECT_TRUE(listed);
    }
    EXPECT_FALSE(table.is_running(document));
    EXPECT_EQ(object.refs, 1u);
}

}  // namespace
}  // namespace tessark::test
