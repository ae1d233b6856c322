// The status item, its popover with the document page, the menu, and the page's commands.
#include "darwin/cocoa/cocoa_desktop.h"
#include "darwin/cocoa/status_item.h"

#include "darwin/shell.h"
#include "darwin/status_menu.h"
#include "tessark/base/i18n.h"

using tessark::darwin::cocoa::ns;
using tessark::darwin::cocoa::utf8;

@interface TKStatusController () <WKNavigationDelegate>
@end

@implementation TKStatusController {
    tessark::darwin::Shell* _shell;
    tessark::darwin::cocoa::CocoaDesktop* _desktop;
}

- (instancetype)initWithShell:(tessark::darwin::Shell*)shell desktop:(tessark::darwin::cocoa::CocoaDesktop*)desktop {
    if ((self = [super init])) {
        _shell = shell;
        _desktop = desktop;
    }
    return self;
}

- (NSMenuItem*)item:(const char*)title action:(SEL)action {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns(tessark::_(title)) action:action keyEquivalent:@""];
    item.target = self;
    return item;
}

- (void)awakeFromNib {
    [super awakeFromNib];
    NSImage* image = [NSImage imageNamed:@"StatusIcon"];
    [image setTemplate:YES];

    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    [configuration.userContentController addScriptMessageHandler:self name:@"app"];
    self.webView = [[WKWebView alloc] initWithFrame:NSMakeRect(0, 0, 320, 400) configuration:configuration];
    // The list is written into the page once it has loaded (webView:didFinishNavigation:).
    self.webView.navigationDelegate = self;
    NSURL* page = [NSBundle.mainBundle URLForResource:@"index" withExtension:@"html" subdirectory:@"menu"];
    if (page) [self.webView loadFileURL:page allowingReadAccessToURL:page.URLByDeletingLastPathComponent];

    NSViewController* content = [[NSViewController alloc] init];
    content.view = self.webView;
    self.popover = [[NSPopover alloc] init];
    self.popover.contentViewController = content;
    // Closed by Tessark itself (hidePopover), so the button's highlight and the application in
    // front go back with it; a transient popover would close on its own and leave both.
    self.popover.behavior = NSPopoverBehaviorApplicationDefined;

    self.statusMenu = [[NSMenu alloc] init];
    for (const auto& entry : tessark::darwin::STATUS_MENU) {
        switch (entry.command) {
            case tessark::darwin::MenuCommand::about:
                [self.statusMenu addItem:[self item:entry.title action:@selector(showAboutPanel:)]];
                break;
            case tessark::darwin::MenuCommand::reveal_data_folder:
                [self.statusMenu addItem:[self item:entry.title action:@selector(revealDataFolder:)]];
                break;
            case tessark::darwin::MenuCommand::clean_up:
                [self.statusMenu addItem:[self item:entry.title action:@selector(cleanUpLocalDocuments:)]];
                break;
            case tessark::darwin::MenuCommand::diagnostic_report:
                [self.statusMenu addItem:[self item:entry.title action:@selector(createDiagnosticReport:)]];
                break;
            case tessark::darwin::MenuCommand::separator:
                [self.statusMenu addItem:NSMenuItem.separatorItem];
                break;
            case tessark::darwin::MenuCommand::quit:
                [self.statusMenu addItem:[self item:entry.title action:@selector(quit:)]];
                break;
        }
    }

    self.statusItem = [NSStatusBar.systemStatusBar statusItemWithLength:NSVariableStatusItemLength];
    self.statusItem.button.image = image;
    self.statusItem.button.target = self;
    self.statusItem.button.action = @selector(togglePopover:);

    _desktop->web_view = self.webView;
    _desktop->status_item = self.statusItem;
    _desktop->popover = self.popover;
}

- (void)togglePopover:(id)sender {
    if (self.popover.shown) {
        _desktop->hide_popover(true);
        return;
    }
    _desktop->front_app = NSWorkspace.sharedWorkspace.frontmostApplication;
    [self.popover showRelativeToRect:self.statusItem.button.bounds ofView:self.statusItem.button preferredEdge:NSRectEdgeMinY];
    self.statusItem.button.highlighted = YES;
    // A click in another application closes the popover as the delegate decides; clicks in
    // Tessark's own windows reach no global monitor.
    tessark::darwin::Shell* shell = _shell;
    if (_desktop->outside_click_monitor) [NSEvent removeMonitor:_desktop->outside_click_monitor];
    _desktop->outside_click_monitor =
        [NSEvent addGlobalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown | NSEventMaskRightMouseDown
                                               handler:^(NSEvent*) {
                                                 shell->delegate.guarded("hidePopover:", [&] {
                                                     shell->delegate.popoverClickedOutside();
                                                 });
                                               }];
    tessark::darwin::cocoa::bring_to_front();
}

// The page has loaded (also after a reload): the delegate writes the list into it.
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    _shell->delegate.guarded("webView:didFinishNavigation:", [&] { _shell->delegate.pageDidLoad(); });
}

// The page's process ended: load it again, and the list with it.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    [webView reload];
}

- (void)showAboutPanel:(id)sender {
    _shell->delegate.guarded("showAboutPanel:", [&] { _shell->delegate.showAboutPanel(); });
}
- (void)revealDataFolder:(id)sender {
    _shell->delegate.guarded("revealDataFolder:", [&] { _shell->delegate.revealDataFolder(); });
}
- (void)createDiagnosticReport:(id)sender {
    _shell->delegate.guarded("createDiagnosticReport:", [&] { _shell->delegate.createDiagnosticReport(); });
}
- (void)cleanUpLocalDocuments:(id)sender {
    _shell->delegate.guarded("cleanUpLocalDocuments:", [&] { _shell->delegate.cleanUpLocalDocuments(); });
}
- (void)quit:(id)sender {
    _shell->delegate.quit();
}

// The page's commands: {"command": "editDocument", "position": "0"}, {"command":
// "documentAction", "position": "0", "action": "checkin" or "discard"}, {"command": "quit"},
// {"command": "showMenu"}.
- (void)userContentController:(WKUserContentController*)controller didReceiveScriptMessage:(WKScriptMessage*)message {
    if (![message.body isKindOfClass:NSDictionary.class]) return;
    NSDictionary* body = message.body;
    NSString* command = body[@"command"];
    if ([command isEqualToString:@"editDocument"]) {
        const std::string position = utf8([NSString stringWithFormat:@"%@", body[@"position"]]);
        _shell->delegate.guarded("editDocument:", [&] { _shell->delegate.editDocument(position); });
    } else if ([command isEqualToString:@"documentAction"]) {
        const std::string position = utf8([NSString stringWithFormat:@"%@", body[@"position"]]);
        const std::string action = utf8([NSString stringWithFormat:@"%@", body[@"action"]]);
        _shell->delegate.guarded("documentAction:", [&] { _shell->delegate.documentAction(position, action); });
    } else if ([command isEqualToString:@"quit"]) {
        _shell->delegate.quit();
    } else if ([command isEqualToString:@"showMenu"]) {
        [self showMenu];
    }
}

- (void)showMenu {
    [self.webView evaluateJavaScript:@"(function(){var r=document.getElementById('menu').getBoundingClientRect();"
                                     @"return [r.left, r.top];})()"
                   completionHandler:^(id result, NSError* error) {
                     if (![result isKindOfClass:NSArray.class] || [result count] != 2) return;
                     const CGFloat x = [result[0] doubleValue];
                     const CGFloat top = [result[1] doubleValue];
                     const CGFloat y = self.webView.isFlipped ? top : self.webView.bounds.size.height - top;
                     [self.statusMenu popUpMenuPositioningItem:nil atLocation:NSMakePoint(x, y) inView:self.webView];
                   }];
}

@end

namespace tessark::darwin::cocoa {

void CocoaDesktop::set_status_image(const std::string& image_name) {
    NSImage* image = [NSImage imageNamed:ns(image_name)];
    [image setTemplate:YES];
    status_item.button.image = image;
}

void CocoaDesktop::set_status_title(const std::string& title) { status_item.button.title = ns(title); }

void CocoaDesktop::evaluate_page_script(const std::string& script) {
    [web_view evaluateJavaScript:ns(script) completionHandler:nil];
}

void CocoaDesktop::hide_popover(bool reactivate) {
    status_item.button.highlighted = NO;
    if (popover.shown) [popover performClose:nil];
    if (outside_click_monitor) {
        [NSEvent removeMonitor:outside_click_monitor];
        outside_click_monitor = nil;
    }
    if (reactivate && front_app) [front_app activateWithOptions:0];
    front_app = nil;
}

void CocoaDesktop::show_about_panel() { [NSApp orderFrontStandardAboutPanel:nil]; }

void CocoaDesktop::terminate() { [NSApp terminate:nil]; }

}  // namespace tessark::darwin::cocoa
