// Reading compressed attributes: the compression units of an attribute flagged compressed.

#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"

uint32_t TAttribute::ReadCompressedClusters(uint32_t /*count*/, void* /*buffer*/, int64_t /*vcn*/,
                                            uint32_t /*bufSize*/) {
    log(LL_ERROR, "ReadCompressedClusters: compressed units are not expanded yet");
    return 0;
}
