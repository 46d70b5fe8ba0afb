// The scan operation of the facade.

#include "engine/recovery.h"
#include "foundation/logger.h"

// TO BE FILLED by the scan operation: mounting, the analysers, the walk over the disk.
void TRecovery::doScan() { log(LL_INFO, "doScan: the scan operation is not built yet"); }
