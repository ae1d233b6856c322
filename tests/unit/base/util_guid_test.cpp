/*
 * Tests GUID parsing and formatting: the braced text maps to the Win32 fields Data1, Data2, Data3
 * and the eight Data4 bytes, output is upper case and reads back equal, and any deviation from the
 * exact braced hyphenated form gives no value.
 */
#include <gtest/gtest.h>

#include "tessark/base/util/guid.h"

namespace tessark {
namespace {

TEST(UtilGuid, ParsesFieldsInWin32Order) {
    auto guid = GUID::from_string("{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->Data1, 0x3EB685DBu);
    EXPECT_EQ(guid->Data2, 0x65F9u);
    EXPECT_EQ(guid->Data3, 0x4CF6u);
    // The last two groups fill Data4 byte by byte in text order: "A03A" gives A0, 3A and the final
    // twelve digits give the other six bytes.
    const std::uint8_t data4[8] = {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(guid->Data4[i], data4[i]) << i;
}

TEST(UtilGuid, WritesUpperCaseAndRoundTrips) {
    auto lower = GUID::from_string("{99617b88-d24d-4389-84ad-9f7f485b3f6c}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->to_string(), "{99617B88-D24D-4389-84AD-9F7F485B3F6C}");
    EXPECT_EQ(GUID::from_string(lower->to_string()), lower);
    GUID zero;
    EXPECT_EQ(zero.to_string(), "{00000000-0000-0000-0000-000000000000}");
    // Each Data4 byte is written as two digits, so 9 to 16 come out as "090A" and "0B0C0D0E0F10".
    GUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    EXPECT_EQ(g.to_string(), "{01020304-0506-0708-090A-0B0C0D0E0F10}");
}

TEST(UtilGuid, MalformedTextIsAbsent) {
    // The unlabelled cases are a wrong separator, a blank taking a digit's place, parentheses
    // instead of braces, and a name in braces.
    for (const char* text : {
             "",
             "3EB685DB-65F9-4CF6-A03A-E3EF65729F3D",     // no braces
             "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D",    // no closing brace
             "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}x",  // trailing text
             "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3G}",   // not hexadecimal
             "{3EB685DB-65F9-4CF6-A03AE-3EF65729F3D}",   // hyphen misplaced
             "{3EB685DB+65F9-4CF6-A03A-E3EF65729F3D}",
             "{ 3EB685D-65F9-4CF6-A03A-E3EF65729F3D}",
             "(3EB685DB-65F9-4CF6-A03A-E3EF65729F3D)",
             "{FOLDERID_Documents}",
         })
        EXPECT_FALSE(GUID::from_string(text)) << text;
}

}  // namespace
}  // namespace tessark
