#pragma once
// The failure of a COM call: the HRESULT, and for an automation exception (DISP_E_EXCEPTION)
// what the server put into its EXCEPINFO (status code, source, description). Callers test
// codes such as RPC_E_CANTCALLOUT_ININPUTSYNCCALL (a call is not allowed while an
// input-synchronous call is dispatched) or MK_E_UNAVAILABLE (nothing registered as running)
// with `hresult()`.
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessark::win32::com {

// The codes the program tests for, as unsigned values (HRESULTs are negative as LONG).
inline constexpr std::uint32_t E_CALL_REJECTED = 0x80010001;             // RPC_E_CALL_REJECTED
inline constexpr std::uint32_t E_CANTCALLOUT_ININPUTSYNCCALL = 0x8001010D;  // RPC_E_CANTCALLOUT_ININPUTSYNCCALL
inline constexpr std::uint32_t E_SERVER_UNAVAILABLE = 0x800706BA;         // RPC_S_SERVER_UNAVAILABLE
inline constexpr std::uint32_t E_SERVER_DIED = 0x80010007;                // RPC_E_SERVER_DIED
inline constexpr std::uint32_t E_SERVER_DIED_DNE = 0x80010012;            // RPC_E_SERVER_DIED_DNE
inline constexpr std::uint32_t E_DISCONNECTED = 0x80010108;               // RPC_E_DISCONNECTED
inline constexpr std::uint32_t E_OBJECT_NOT_CONNECTED = 0x800401FD;       // CO_E_OBJNOTCONNECTED
inline constexpr std::uint32_t E_EXCEPTION = 0x80020009;                  // DISP_E_EXCEPTION
inline constexpr std::uint32_t E_UNKNOWN_NAME = 0x80020006;               // DISP_E_UNKNOWNNAME
inline constexpr std::uint32_t E_MEMBER_NOT_FOUND = 0x80020003;           // DISP_E_MEMBERNOTFOUND
inline constexpr std::uint32_t E_UNAVAILABLE = 0x800401E3;                // MK_E_UNAVAILABLE
inline constexpr std::uint32_t E_GENERIC_FAIL = 0x80004005;               // E_FAIL

class ComError : public std::runtime_error {
public:
    // `context` names the call ("CreateItem", "CoCreateInstance(Outlook.Application)").
    ComError(HRESULT hr, const std::string& context);
    // An automation call's failure with the exception information it filled (may be null).
    ComError(HRESULT hr, const std::string& context, const EXCEPINFO* info);

    std::uint32_t hresult() const { return hresult_; }
    // The exception information of DISP_E_EXCEPTION: its status code (scode, or wCode turned
    // into one), source and description; zero and empty otherwise.
    std::uint32_t scode() const { return scode_; }
    const std::string& source() const { return source_; }
    const std::string& description() const { return description_; }

    bool is(std::uint32_t code) const { return hresult_ == code; }
    // The server behind the object has ended: it is unavailable, has died, or the object was
    // disconnected from it.
    bool is_server_gone() const {
        return hresult_ == E_SERVER_UNAVAILABLE || hresult_ == E_SERVER_DIED || hresult_ == E_SERVER_DIED_DNE ||
               hresult_ == E_DISCONNECTED || hresult_ == E_OBJECT_NOT_CONNECTED;
    }
    // The member named in a late-bound call does not exist on the object.
    bool is_missing_member() const { return hresult_ == E_UNKNOWN_NAME || hresult_ == E_MEMBER_NOT_FOUND; }

private:
    struct Info {
        std::uint32_t scode = 0;
        std::string source;
        std::string description;
    };
    static Info _read(const EXCEPINFO* info);
    ComError(HRESULT hr, const std::string& context, Info info);

    std::uint32_t hresult_;
    std::uint32_t scode_ = 0;
    std::string source_;
    std::string description_;
};

// Throws ComError for a failed HRESULT; returns it otherwise (S_FALSE counts as success).
HRESULT check(HRESULT hr, const std::string& context);

// The system's message text of an HRESULT, without the trailing line break; empty when the
// system has none.
std::string hresult_message(HRESULT hr);

// "0x8001010D" form of a code.
std::string hresult_hex(std::uint32_t code);

}  // namespace tessark::win32::com
