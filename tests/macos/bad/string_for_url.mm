// expect: cannot initialize a parameter of type 'NSURL \*' with an [lr]value of type 'NSString \*
// A path passed where -copyItemAtURL:toURL:error: takes a URL.
#import <Foundation/Foundation.h>

BOOL copyBundle(NSString* sourcePath, NSURL* target) {
  NSError* error = nil;
  return [[NSFileManager defaultManager] copyItemAtURL:sourcePath toURL:target error:&error];
}
