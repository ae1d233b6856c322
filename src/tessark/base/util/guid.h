#pragma once
// 128-bit identifiers (tray icon identity, known folders) and their braced text form
// "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}". The layout is that of the Win32 GUID, so Windows
// code converts with std::bit_cast<::GUID>(guid) and back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessark {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    // From the braced form (hexadecimal digits in either case); absent when malformed.
    static std::optional<GUID> from_string(std::string_view text);
    // The braced form with upper-case digits.
    std::string to_string() const;

    friend bool operator==(const GUID&, const GUID&) = default;
};

static_assert(sizeof(GUID) == 16, "GUID must have the Win32 layout");

}  // namespace tessark
