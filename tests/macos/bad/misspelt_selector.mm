// expect: no visible @interface for 'NSFileManager' declares the selector 'removeItemAtURL:errr:'
// A misspelt argument label of -removeItemAtURL:error:.
#import <Foundation/Foundation.h>

BOOL removeStagingCopy(NSURL* url) {
  NSError* error = nil;
  return [[NSFileManager defaultManager] removeItemAtURL:url errr:&error];
}
