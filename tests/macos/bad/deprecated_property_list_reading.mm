// expect: 'propertyListFromData:mutabilityOption:format:errorDescription:' is deprecated: first deprecated in macOS 10\.10
// Reading a property list with an error as a string, deprecated long before
// the deployment target: the Mac build's -Werror fails on it.
#import <Foundation/Foundation.h>

id readList(NSData* data) {
  return [NSPropertyListSerialization propertyListFromData:data
                                          mutabilityOption:NSPropertyListImmutable
                                                    format:nullptr
                                          errorDescription:nullptr];
}
