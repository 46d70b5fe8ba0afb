// Image creation and disk wiping of the facade, and the status-line callbacks of the parameter objects.

#include "engine/params.h"
#include "engine/recovery.h"
#include "foundation/logger.h"

// TO BE FILLED by image creation: copying every block of the disk into the image file.
bool TRecovery::doCreateImageFile(TDisk*, const std::string& fileName) {
    logf(LL_INFO, "doCreateImageFile %s: image creation is not built yet", {fileName});
    return false;
}

// TO BE FILLED by the disk wipe: overwriting every block of the disk.
bool TRecovery::wipedisk(TDisk*) {
    log(LL_INFO, "wipedisk: the disk wipe is not built yet");
    return false;
}

void TRecovery::onParamsStatusLine(TBaseObject*, TGeneralParams* params) {
    if (params) fireRecoveryStatusLine(params->text);
}

void TRecovery::onParamsItemDone(TBaseObject*, TGeneralParams* params) {
    if (params) fireRecoveryStatusLine(params->text);
}
