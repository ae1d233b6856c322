#pragma once
// The status item's controller: the template image, the popover with the document page, the
// menu, and the page's commands (macOS only).
#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

namespace tessark::darwin {
class Shell;
namespace cocoa {
class CocoaDesktop;
}
}  // namespace tessark::darwin

@interface TKStatusController : NSObject <WKScriptMessageHandler>
@property(strong) NSStatusItem* statusItem;
@property(strong) NSPopover* popover;
@property(strong) WKWebView* webView;
@property(strong) NSMenu* statusMenu;
- (instancetype)initWithShell:(tessark::darwin::Shell*)shell desktop:(tessark::darwin::cocoa::CocoaDesktop*)desktop;
- (void)awakeFromNib;
- (void)showMenu;
@end
