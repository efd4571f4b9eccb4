// Stands in for macOS's <sys/xattr.h> and keeps glibc's, whose removexattr
// takes two arguments, out of the type check: the macOS declarations are in
// apple_sdk_additions.h, force-included.
#pragma once
