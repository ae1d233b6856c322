// The user defaults, the preferred languages, the system's proxy configuration and the system
// log.
#import <SystemConfiguration/SystemConfiguration.h>

#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

Json CocoaDesktop::user_defaults() {
    NSString* domain = NSBundle.mainBundle.bundleIdentifier;
    NSDictionary* values = domain ? [NSUserDefaults.standardUserDefaults persistentDomainForName:domain] : nil;
    return values ? json_from_plist(values) : Json::object();
}

std::vector<std::string> CocoaDesktop::preferred_languages() {
    std::vector<std::string> languages;
    for (NSString* language in NSLocale.preferredLanguages) languages.push_back(utf8(language));
    return languages;
}

Json CocoaDesktop::system_proxies() {
    CFDictionaryRef proxies = SCDynamicStoreCopyProxies(nullptr);
    if (!proxies) return Json::object();
    Json settings = json_from_plist((__bridge NSDictionary*)proxies);
    CFRelease(proxies);
    return settings.is_object() ? settings : Json::object();
}

void CocoaDesktop::system_log(const std::string& format_safe_line) {
    // Every "%" of the line is doubled by the caller, so it is a format without conversions.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    NSLog(ns(format_safe_line));
#pragma clang diagnostic pop
}

}  // namespace tessark::darwin::cocoa
