// Alerts and user notifications.
#import <UserNotifications/UserNotifications.h>

#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

AlertAnswer CocoaDesktop::run_alert(const AlertRequest& request) {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = ns(request.title);
    alert.informativeText = ns(request.message);
    alert.alertStyle = request.style == AlertStyle::warning ? NSAlertStyleWarning : NSAlertStyleInformational;
    for (const auto& label : request.buttons) [alert addButtonWithTitle:ns(label)];
    NSTextView* field = nil;
    if (request.text_field) {
        field = [[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, request.text_field->first, request.text_field->second)];
        alert.accessoryView = field;
    }
    bring_to_front();
    const NSModalResponse response = [alert runModal];
    return AlertAnswer{int(response - NSAlertFirstButtonReturn), field ? utf8(field.string) : std::string()};
}

void CocoaDesktop::deliver_notification(const std::string& title, const std::string& subtitle,
                                        const std::string& message,
                                        const std::map<std::string, std::string>& user_info) {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = ns(title);
    content.subtitle = ns(subtitle);
    content.body = ns(message);
    content.sound = UNNotificationSound.defaultSound;
    NSMutableDictionary* info = [NSMutableDictionary dictionary];
    for (const auto& [key, value] : user_info) info[ns(key)] = ns(value);
    content.userInfo = info;
    UNNotificationRequest* notification = [UNNotificationRequest requestWithIdentifier:NSUUID.UUID.UUIDString
                                                                               content:content
                                                                               trigger:nil];
    [UNUserNotificationCenter.currentNotificationCenter addNotificationRequest:notification withCompletionHandler:nil];
}

}  // namespace tessark::darwin::cocoa
