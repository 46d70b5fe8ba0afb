// The NTFS analyser's lost-file and lost-volume steps: each hands the engine's step to the lost search.

#include "fs/ntfs/lost_search.h"
#include "fs/ntfs/ntfs_analyser.h"

void TNTFSAnalyser::lostFilesBegin() {
    lostSearch = std::make_unique<TNTFSLostSearch>(this);
    scanInternCanceled = !lostSearch->FindLostFilesBegin();
    if (!scanInternCanceled) skipUsedBlocks = lostSearch->skipUsedBlocks;
}

void TNTFSAnalyser::lostFilesStep() {
    if (lostSearch) lostSearch->FindLostFilesStep();
}

void TNTFSAnalyser::lostFilesEnd() {
    if (!lostSearch) return;
    lostSearch->FindLostFilesEnd();
    lostSearch.reset();
}

void TNTFSAnalyser::lostVolumesStep() {
    TNTFSLostSearch(this).FindLostVolumesScan();
}
