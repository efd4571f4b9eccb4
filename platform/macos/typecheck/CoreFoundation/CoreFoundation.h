// Stands in for Apple's <CoreFoundation/CoreFoundation.h>: the declarations
// the macOS layer uses are in apple_sdk_additions.h, force-included.
#pragma once
