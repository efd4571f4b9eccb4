// Stands in for Apple's <AppKit/NSWorkspace.h> in the type check of the
// macOS layer on Linux (GNUstep's AppKit imports it by that name): GNUstep's
// NSWorkspace, with its launch family declared as Apple's SDK declares it,
// deprecations included, and the two methods of that family that GNUstep
// lacks. GNUstep's own declarations of those selectors are renamed out of
// the way while its header is read, so that only the deprecated ones are
// found. Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include "morvel_availability.h"

// What GNUstep's header imports, read before any name is changed.
#import <Foundation/NSObject.h>
#import <Foundation/NSGeometry.h>
#import <AppKit/AppKitDefines.h>
#import <Foundation/NSAppleEventDescriptor.h>

#define openFile morvel_gnustep_openFile
#define launchApplication morvel_gnustep_launchApplication
#define launchAppWithBundleIdentifier morvel_gnustep_launchAppWithBundleIdentifier
#define withAppBundleIdentifier morvel_gnustep_withAppBundleIdentifier
#define fullPathForApplication morvel_gnustep_fullPathForApplication
#define absolutePathForAppBundleWithIdentifier morvel_gnustep_absolutePathForAppBundleWithIdentifier
#define activeApplication morvel_gnustep_activeApplication
#define launchedApplications morvel_gnustep_launchedApplications
#include_next <AppKit/NSWorkspace.h>
#undef openFile
#undef launchApplication
#undef launchAppWithBundleIdentifier
#undef withAppBundleIdentifier
#undef fullPathForApplication
#undef absolutePathForAppBundleWithIdentifier
#undef activeApplication
#undef launchedApplications

@class NSImage;
@class NSRunningApplication;
@class NSView;

// NSWorkspace.h: opening files and launching apps by name, path or
// identifier, all replaced by URLs and NSWorkspaceOpenConfiguration.
@interface NSWorkspace (MorvelAppleSDK)
- (BOOL)openFile:(NSString*)fullPath
    MORVEL_API_DEPRECATED("Use -[NSWorkspace openURL:] instead.", 11_0);
- (BOOL)openFile:(NSString*)fullPath
       fromImage:(NSImage*)image
              at:(NSPoint)point
          inView:(NSView*)view
    MORVEL_API_DEPRECATED("Use -[NSWorkspace openURL:] instead.", 11_0);
- (BOOL)openFile:(NSString*)fullPath
    withApplication:(NSString*)appName
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openURLs:withApplicationAtURL:configuration:completionHandler:] instead.",
        11_0);
- (BOOL)openFile:(NSString*)fullPath
    withApplication:(NSString*)appName
      andDeactivate:(BOOL)flag
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openURLs:withApplicationAtURL:configuration:completionHandler:] instead.",
        11_0);
- (BOOL)launchApplication:(NSString*)appName
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openApplicationAtURL:configuration:completionHandler:] instead.", 11_0);
- (BOOL)launchApplication:(NSString*)appName
                 showIcon:(BOOL)showIcon
               autolaunch:(BOOL)autolaunch
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openApplicationAtURL:configuration:completionHandler:] instead.", 11_0);
- (NSRunningApplication*)launchApplicationAtURL:(NSURL*)url
                                        options:(NSWorkspaceLaunchOptions)options
                                  configuration:(NSDictionary*)configuration
                                          error:(NSError**)error
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openApplicationAtURL:configuration:completionHandler:] instead.", 11_0);
- (NSRunningApplication*)openURL:(NSURL*)url
                         options:(NSWorkspaceLaunchOptions)options
                   configuration:(NSDictionary*)configuration
                           error:(NSError**)error
    MORVEL_API_DEPRECATED("Use -[NSWorkspace openURL:configuration:completionHandler:] instead.",
                          11_0);
- (BOOL)launchAppWithBundleIdentifier:(NSString*)bundleIdentifier
                              options:(NSWorkspaceLaunchOptions)options
       additionalEventParamDescriptor:(NSAppleEventDescriptor*)descriptor
                     launchIdentifier:(NSNumber**)identifier
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openApplicationAtURL:configuration:completionHandler:] instead.", 11_0);
- (BOOL)openURLs:(NSArray*)urls
    withAppBundleIdentifier:(NSString*)bundleIdentifier
                    options:(NSWorkspaceLaunchOptions)options
    additionalEventParamDescriptor:(NSAppleEventDescriptor*)descriptor
                 launchIdentifiers:(NSArray**)identifiers
    MORVEL_API_DEPRECATED(
        "Use -[NSWorkspace openURLs:withApplicationAtURL:configuration:completionHandler:] instead.",
        11_0);
- (NSString*)fullPathForApplication:(NSString*)appName
    MORVEL_API_DEPRECATED("Use -[NSWorkspace URLForApplicationWithBundleIdentifier:] instead.",
                          11_0);
- (NSString*)absolutePathForAppBundleWithIdentifier:(NSString*)bundleIdentifier
    MORVEL_API_DEPRECATED("Use -[NSWorkspace URLForApplicationWithBundleIdentifier:] instead.",
                          11_0);
- (NSDictionary*)activeApplication
    MORVEL_API_DEPRECATED("Use -[NSWorkspace frontmostApplication] instead.", 10_7);
- (NSArray*)launchedApplications
    MORVEL_API_DEPRECATED("Use -[NSWorkspace runningApplications] instead.", 10_7);
@end
