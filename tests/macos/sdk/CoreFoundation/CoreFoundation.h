// Stands in for Apple's <CoreFoundation/CoreFoundation.h> in the type check
// of the macOS layer on Linux (tests/macos/typecheck.sh), where no Core
// Foundation headers are installed. It declares, from Apple's documented
// signatures, the part of Core Foundation that the layer uses (CFBase.h,
// CFNumber.h, CFPreferences.h, CFString.h, CFURL.h), in C++ and
// Objective-C++ alike. Only declarations: nothing is defined, nothing links.
// Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

// The toll-free bridged types name their Foundation class, as CF_BRIDGED_TYPE
// does in CFBase.h, so that ARC demands a bridged cast between the two.
#if defined(__has_attribute)
#if __has_attribute(objc_bridge)
#define MORVEL_CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#endif
#endif
#ifndef MORVEL_CF_BRIDGED_TYPE
#define MORVEL_CF_BRIDGED_TYPE(T)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// CFBase.h
typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef unsigned char Boolean;
typedef CFTypeRef CFPropertyListRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

// CFNumber.h
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSNumber) __CFBoolean* CFBooleanRef;
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSNumber) __CFNumber* CFNumberRef;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);

// CFString.h
CFTypeID CFStringGetTypeID(void);

// CFURL.h
typedef const struct MORVEL_CF_BRIDGED_TYPE(NSURL) __CFURL* CFURLRef;

// CFPreferences.h
extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentUser;

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName);

#ifdef __cplusplus
}  // extern "C"
#endif
