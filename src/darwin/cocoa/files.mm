// The trash, the Finder, quarantine properties and file icons.
#include "darwin/cocoa/cocoa_desktop.h"

#import <CoreServices/CoreServices.h>

namespace tessark::darwin::cocoa {

bool CocoaDesktop::move_to_trash(const std::filesystem::path& path) {
    return [NSFileManager.defaultManager trashItemAtURL:file_url(path) resultingItemURL:nil error:nil];
}

bool CocoaDesktop::quarantine(const std::filesystem::path& path, const std::string& source_url) {
    NSMutableDictionary* properties = [NSMutableDictionary dictionary];
    properties[(__bridge NSString*)kLSQuarantineAgentNameKey] = @"Tessark";
    properties[(__bridge NSString*)kLSQuarantineTypeKey] = (__bridge NSString*)kLSQuarantineTypeWebDownload;
    if (NSURL* source = [NSURL URLWithString:ns(source_url)])
        properties[(__bridge NSString*)kLSQuarantineDataURLKey] = source;
    return [file_url(path) setResourceValue:properties forKey:NSURLQuarantinePropertiesKey error:nil];
}

void CocoaDesktop::reveal_in_finder(const std::filesystem::path& path) {
    [NSWorkspace.sharedWorkspace activateFileViewerSelectingURLs:@[ file_url(path) ]];
}

std::optional<std::string> CocoaDesktop::file_icon_png(const std::filesystem::path& path, int size) {
    NSImage* icon = [NSWorkspace.sharedWorkspace iconForFile:ns(path.string())];
    NSRect rect = NSMakeRect(0, 0, size, size);
    CGImageRef image = [icon CGImageForProposedRect:&rect context:nil hints:nil];
    if (!image) return std::nullopt;
    NSBitmapImageRep* bitmap = [[NSBitmapImageRep alloc] initWithCGImage:image];
    NSData* png = [bitmap representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
    if (!png.length) return std::nullopt;
    return std::string(static_cast<const char*>(png.bytes), png.length);
}

}  // namespace tessark::darwin::cocoa
