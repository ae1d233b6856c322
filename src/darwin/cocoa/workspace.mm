// Workspace calls: opening URLs and documents, applications and their bundles, processes.
#include <libproc.h>
#include <sys/proc_info.h>

#include "darwin/cocoa/cocoa_desktop.h"

namespace tessark::darwin::cocoa {

bool CocoaDesktop::open_url(const std::string& url) {
    NSURL* target = [NSURL URLWithString:ns(url)];
    return target && [NSWorkspace.sharedWorkspace openURL:target];
}

bool CocoaDesktop::open_file(const std::filesystem::path& path) {
    return [NSWorkspace.sharedWorkspace openURL:file_url(path)];
}

bool CocoaDesktop::open_with_application(const std::filesystem::path& document, const std::string& bundle_id) {
    // The synchronous form answers whether the system accepted the request, which the monitors
    // need at once (a refusal fails the launch without waiting).
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    return [NSWorkspace.sharedWorkspace openURLs:@[ file_url(document) ]
                         withAppBundleIdentifier:ns(bundle_id)
                                         options:NSWorkspaceLaunchDefault | NSWorkspaceLaunchWithoutAddingToRecents
                  additionalEventParamDescriptor:nil
                               launchIdentifiers:nil];
#pragma clang diagnostic pop
}

std::optional<std::filesystem::path> CocoaDesktop::default_application(const std::filesystem::path& document) {
    NSURL* app = [NSWorkspace.sharedWorkspace URLForApplicationToOpenURL:file_url(document)];
    if (!app) return std::nullopt;
    return std::filesystem::path(utf8(app.path));
}

std::optional<std::string> CocoaDesktop::default_handler_for_scheme(const std::string& scheme) {
    NSURL* probe = [NSURL URLWithString:ns(scheme + ":")];
    NSURL* app = probe ? [NSWorkspace.sharedWorkspace URLForApplicationToOpenURL:probe] : nil;
    NSString* bundle_id = app ? [NSBundle bundleWithURL:app].bundleIdentifier : nil;
    if (!bundle_id) return std::nullopt;
    return utf8(bundle_id);
}

std::optional<BundleInfo> CocoaDesktop::bundle_info(const std::filesystem::path& application) {
    NSBundle* bundle = [NSBundle bundleWithURL:file_url(application)];
    if (!bundle || !bundle.bundleIdentifier) return std::nullopt;
    NSDictionary* info = bundle.infoDictionary;
    return BundleInfo{utf8(bundle.bundleIdentifier), utf8(info[@"CFBundleName"]),
                      utf8(info[@"CFBundleShortVersionString"])};
}

std::vector<RunningApplication> CocoaDesktop::running_applications() {
    std::vector<RunningApplication> apps;
    for (NSRunningApplication* app in NSWorkspace.sharedWorkspace.runningApplications) {
        apps.push_back(RunningApplication{utf8(app.bundleIdentifier), utf8(app.bundleURL.path), long(app.processIdentifier)});
    }
    return apps;
}

std::optional<std::vector<std::filesystem::path>> CocoaDesktop::open_files(long pid) {
    const int bytes = proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0) return std::nullopt;
    std::vector<proc_fdinfo> fds(std::size_t(bytes) / sizeof(proc_fdinfo) + 16);
    const int used = proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, fds.data(), int(fds.size() * sizeof(proc_fdinfo)));
    if (used <= 0) return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < std::size_t(used) / sizeof(proc_fdinfo); ++i) {
        if (fds[i].proc_fdtype != PROX_FDTYPE_VNODE) continue;
        vnode_fdinfowithpath info{};
        if (proc_pidfdinfo(int(pid), fds[i].proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof(info)) == sizeof(info))
            files.emplace_back(info.pvip.vip_path);
    }
    return files;
}

void CocoaDesktop::activate_application(long pid) {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid_t(pid)];
    // From macOS 14 on, "ignoring other apps" has no effect and is deprecated; before, an
    // application in the background comes to the front only with it.
    if (@available(macOS 14.0, *)) {
        [app activateWithOptions:0];
    } else {
        [app activateWithOptions:NSApplicationActivateIgnoringOtherApps];
    }
}

void CocoaDesktop::activate_self() { bring_to_front(); }

void bring_to_front() {
    if (@available(macOS 14.0, *)) {
        [NSApp activate];
    } else {
        [NSApp activateIgnoringOtherApps:YES];
    }
}

}  // namespace tessark::darwin::cocoa
