// Conversions between C++ and Foundation values.
#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

NSString* ns(const std::string& text) {
    NSString* string = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    return string ?: @"";
}

std::string utf8(NSString* text) { return text ? std::string(text.UTF8String ?: "") : std::string(); }

NSURL* file_url(const std::filesystem::path& path) { return [NSURL fileURLWithPath:ns(path.string())]; }

Json json_from_plist(id value) {
    if (!value) return nullptr;
    if ([value isKindOfClass:NSString.class]) return utf8(value);
    if ([value isKindOfClass:NSNumber.class]) {
        NSNumber* number = value;
        if (CFGetTypeID((__bridge CFTypeRef)number) == CFBooleanGetTypeID()) return bool(number.boolValue);
        if (CFNumberIsFloatType((__bridge CFNumberRef)number)) return number.doubleValue;
        return number.longLongValue;
    }
    if ([value isKindOfClass:NSData.class]) {
        NSData* data = value;
        const auto* bytes = static_cast<const std::uint8_t*>(data.bytes);
        return Json::binary(std::vector<std::uint8_t>(bytes, bytes + data.length));
    }
    if ([value isKindOfClass:NSArray.class]) {
        Json array = Json::array();
        for (id item in (NSArray*)value) array.push_back(json_from_plist(item));
        return array;
    }
    if ([value isKindOfClass:NSDictionary.class]) {
        Json object = Json::object();
        NSDictionary* dict = value;
        for (id key in dict) {
            if ([key isKindOfClass:NSString.class]) object[utf8(key)] = json_from_plist(dict[key]);
        }
        return object;
    }
    return nullptr;
}

}  // namespace tessark::darwin::cocoa
