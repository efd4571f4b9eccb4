// Stands in for Apple's <Foundation/NSPropertyList.h> in the type check of
// the macOS layer on Linux (GNUstep's Foundation imports it by that name):
// GNUstep's NSPropertyListSerialization, with the two methods that report
// an error as a string declared as Apple's SDK declares them, deprecated
// from macOS 10.10. GNUstep's own declarations are renamed out of the way
// while its header is read. Never used in a build for a Mac.
#pragma once

#if defined(__APPLE__)
#error "tests/macos/sdk stands in for Apple's SDK on Linux; build against the real SDK"
#endif

#include "morvel_availability.h"

// What GNUstep's header imports, read before any name is changed.
#import <GNUstepBase/GSVersionMacros.h>
#import <Foundation/NSObject.h>

#define dataFromPropertyList morvel_gnustep_dataFromPropertyList
#define propertyListFromData morvel_gnustep_propertyListFromData
#include_next <Foundation/NSPropertyList.h>
#undef dataFromPropertyList
#undef propertyListFromData

@interface NSPropertyListSerialization (MorvelAppleSDKDeprecations)
+ (NSData*)dataFromPropertyList:(id)plist
                         format:(NSPropertyListFormat)format
               errorDescription:(NSString**)errorString
    MORVEL_API_DEPRECATED("Use dataWithPropertyList:format:options:error: instead.", 10_10);
+ (id)propertyListFromData:(NSData*)data
          mutabilityOption:(NSPropertyListMutabilityOptions)opt
                    format:(NSPropertyListFormat*)format
          errorDescription:(NSString**)errorString
    MORVEL_API_DEPRECATED("Use propertyListWithData:options:format:error: instead.", 10_10);
@end
