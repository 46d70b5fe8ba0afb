/*
 * Builds and tears down the analyser base; the destructor marks it finished, then logs its class
 * name.
 */
#include "engine/abstract_analyser.h"

#include "foundation/logger.h"

TAbstractAnalyser::TAbstractAnalyser(TRecovery* recovery, const char* className)
    : TBaseObject(className), recovery(recovery) {}

TAbstractAnalyser::~TAbstractAnalyser() {
    finished = true;
    logf(LL_INFO, "freeing %s", {className()});
}
