// expect: implicit conversion loses integer precision: 'NSUInteger'
// A count kept in an int, as -Wconversion refuses in the project's own build.
#import <AppKit/AppKit.h>

int buttonCount(NSAlert* alert) {
  const int count = [[alert buttons] count];
  return count;
}
