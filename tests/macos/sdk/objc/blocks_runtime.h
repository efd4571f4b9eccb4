// GNUstep includes <objc/blocks_runtime.h> when blocks are on; on Debian the
// blocks runtime's header is <Block.h> (libblocksruntime-dev).
#include <Block.h>
