// The application: its delegate forwards the system's events to the shell's AppDelegate.
#import <UserNotifications/UserNotifications.h>

#include "darwin/application.h"
#include "darwin/cocoa/cocoa_desktop.h"
#include "darwin/cocoa/status_item.h"
#include "darwin/logging.h"
#include "darwin/shell.h"
#include "tessark/base/clock.h"
#include "tessark/base/app_data.h"

using tessark::darwin::cocoa::ns;
using tessark::darwin::cocoa::utf8;

namespace {
// "GURL" read as a big-endian 32-bit number: the URL event's class and id.
constexpr AEEventClass URL_EVENT = 'GURL';
}  // namespace

@interface TKAppDelegate : NSObject <NSApplicationDelegate, UNUserNotificationCenterDelegate>
@end

@implementation TKAppDelegate {
    tessark::darwin::cocoa::CocoaDesktop _desktop;
    tessark::darwin::cocoa::CocoaMainThread _main;
    std::unique_ptr<tessark::darwin::Shell> _shell;
    TKStatusController* _status;
    NSTimer* _timer;
}

- (void)applicationWillFinishLaunching:(NSNotification*)notification {
    _shell = std::make_unique<tessark::darwin::Shell>(_desktop, _main, tessark::app_data_dir(), tessark::system_clock(),
                                                      tessark::system_sleeper());
    [NSAppleEventManager.sharedAppleEventManager setEventHandler:self
                                                     andSelector:@selector(handleEvent:withReplyEvent:)
                                                   forEventClass:URL_EVENT
                                                      andEventID:URL_EVENT];
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    tessark::darwin::setup_macos_logging(_shell->any_thread_desktop, tessark::app_data_dir());
    _shell->delegate.applicationDidFinishLaunching();
    _status = [[TKStatusController alloc] initWithShell:_shell.get() desktop:&_desktop];
    [_status awakeFromNib];
    _timer = [NSTimer timerWithTimeInterval:tessark::darwin::AppDelegate::UPDATE_INTERVAL
                                     target:self
                                   selector:@selector(updateDocuments:)
                                   userInfo:nil
                                    repeats:YES];
    [NSRunLoop.mainRunLoop addTimer:_timer forMode:NSRunLoopCommonModes];
    UNUserNotificationCenter.currentNotificationCenter.delegate = self;
    [UNUserNotificationCenter.currentNotificationCenter
        requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound)
                      completionHandler:^(BOOL, NSError*){
                      }];
}

- (void)updateDocuments:(NSTimer*)timer {
    _shell->delegate.guarded("updateDocuments:", [&] { _shell->delegate.updateDocuments(); });
}

// Answered later: the delegate lets the work thread finish a last pass and asks, then replies.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    bool replies_later = false;
    _shell->delegate.guarded("applicationShouldTerminate:", [&] {
        _shell->delegate.applicationShouldTerminate(
            [](bool terminate) { [NSApp replyToApplicationShouldTerminate:terminate ? YES : NO]; });
        replies_later = true;
    });
    return replies_later ? NSTerminateLater : NSTerminateNow;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
    _shell->delegate.applicationWillTerminate();
}

// Answered later too: the files are handled on the work thread.
- (void)application:(NSApplication*)sender openFiles:(NSArray<NSString*>*)filenames {
    std::vector<std::string> paths;
    for (NSString* filename in filenames) paths.push_back(utf8(filename));
    bool replies_later = false;
    _shell->delegate.guarded("application:openFile:", [&] {
        _shell->delegate.application_openFiles(std::move(paths), [](bool opened) {
            [NSApp replyToOpenOrPrint:opened ? NSApplicationDelegateReplySuccess : NSApplicationDelegateReplyFailure];
        });
        replies_later = true;
    });
    if (!replies_later) [NSApp replyToOpenOrPrint:NSApplicationDelegateReplyFailure];
}

- (void)handleEvent:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
    const std::string url = utf8([event paramDescriptorForKeyword:keyDirectObject].stringValue);
    _shell->delegate.handleEvent(url);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    UNNotificationContent* content = response.notification.request.content;
    std::map<std::string, std::string> info;
    for (id key in content.userInfo) {
        id value = content.userInfo[key];
        if ([key isKindOfClass:NSString.class] && [value isKindOfClass:NSString.class]) info[utf8(key)] = utf8(value);
    }
    _shell->delegate.guarded("userNotificationCenter:didActivateNotification:", [&] {
        _shell->delegate.userNotificationCenter_didActivateNotification(utf8(content.title), info);
    });
    completionHandler();
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionSound);
}

@end

namespace tessark::darwin {

int run_application(int, char**) {
    @autoreleasepool {
        NSApplication* application = NSApplication.sharedApplication;
        [application setActivationPolicy:NSApplicationActivationPolicyAccessory];
        TKAppDelegate* delegate = [[TKAppDelegate alloc] init];
        application.delegate = delegate;
        [application run];
    }
    return 0;
}

}  // namespace tessark::darwin
