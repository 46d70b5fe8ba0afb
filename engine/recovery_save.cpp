// The save operation of the facade and the callbacks through which the parameter objects report.

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"

// TO BE FILLED by the save operation: measuring the selection, the free-space check, saving every item.
void TRecovery::doSave(TVector<TVolumeItem*>* items) {
    logf(LL_INFO, "doSave %d selected item(s) to %s: the save operation is not built yet",
         {items ? items->count() : 0u, savePath});
}

bool TRecovery::onParamsCheckCancel(TBaseObject*, TGeneralParams* params) {
    bool answer;
    if (params->onProgress) {
        answer = params->cancelOperation.load();
    } else {
        answer = !fireProgressEvent(true, -1);
        cancelled = answer;
        params->cancelOperation = answer;
    }
    if (answer) log(LL_INFO, "----!!!! User canceled operation !!!!!----");
    return answer;
}

void TRecovery::onParamsProgress(TBaseObject*, TGeneralParams* params) {
    double percent = -1;
    if (dynamic_cast<TSaveParams*>(params) || dynamic_cast<TWipeParams*>(params)) {
        if (calcParams->overAllSize > 0)
            percent = static_cast<double>(params->TotalBytesProcessed) * 100.0 / static_cast<double>(calcParams->overAllSize);
        else if (calcParams->overAllCount > 0)
            percent = static_cast<double>(params->itemsProcessed) * 100.0 / static_cast<double>(calcParams->overAllCount);
    }
    bool answer = fireProgress(percent);
    cancelled = !answer;
    params->cancelOperation = !answer;
}

int32_t TRecovery::onParamsQuestion(TBaseObject*, TGeneralParams* params) {
    if (!dynamic_cast<TSaveParams*>(params)) return 1;
    return fireRecoveryQuestion(params->text);
}

int32_t TRecovery::onParamsDiskFull(TBaseObject*, TGeneralParams* params) {
    auto* save = dynamic_cast<TSaveParams*>(params);
    if (!save) return 1;
    int32_t answer = fireRecoveryDiskFull(save->text, save->currentItem ? save->currentItem->getItemSize() : 0);
    // A listener that chose another destination has written it into savePath.
    save->destPath = savePath;
    return answer;
}
