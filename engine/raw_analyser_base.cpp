/*
 * Keeps one process-wide carver creator in a function-local static that registration swaps.
 * Creation calls it, or logs a warning and returns null when it is empty.
 */
#include "engine/raw_analyser_base.h"

#include <utility>

#include "foundation/logger.h"

namespace {
TRawAnalyserCreator& rawAnalyserClass() {
    static TRawAnalyserCreator creator;
    return creator;
}
}  // namespace

TRawAnalyserCreator RegisterRawAnalyserClass(TRawAnalyserCreator creator) {
    return std::exchange(rawAnalyserClass(), std::move(creator));
}

std::unique_ptr<TRawAnalyserBase> createRawAnalyserInstance(TRecovery* recovery) {
    if (rawAnalyserClass()) return rawAnalyserClass()(recovery);
    if (TLogger* logger = GetLogger())
        logger->log(LL_WARNING, "createRawAnalyserInstance: no raw analyser registered, scans run without it");
    return nullptr;
}
