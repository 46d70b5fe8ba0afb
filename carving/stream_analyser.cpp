/*
 * Gives the analyser base its defaults: findEnd accepts a result unchanged and registerSignatures
 * adds nothing, so a format without an end search or signatures needs no overrides. MIME entries
 * are owned through unique pointers and listed in the order they were added by describe and dump.
 */
#include "carving/stream_analyser.h"

#include "foundation/logger.h"

void TMimeEntry::dump() const {
    logf(LL_INFO, "Mime=%s, Ext=%s, Icon=%s, Descr=%s", {Mime, Ext, Icon, Descr});
}

// Room for 16 MIME entries is reserved up front; more entries just grow the vector.
TStreamAnalyser::TStreamAnalyser(const char* className) : TBaseObject(className) { mimeEntries_.reserve(16); }

TStreamAnalyser::~TStreamAnalyser() = default;

bool TStreamAnalyser::findEnd(TComfortDataStream&, TAnalyseResult&) { return true; }

void TStreamAnalyser::registerSignatures(TSigMatcher&, uint8_t) {}

void TStreamAnalyser::addMime(const std::string& mime, const std::string& ext, const std::string& icon,
                              const std::string& descr) {
    mimeEntries_.push_back(std::make_unique<TMimeEntry>(mime, ext, icon, descr));
}

std::string TStreamAnalyser::describe() const {
    std::string text = className();
    text += " [ ";
    for (const auto& e : mimeEntries_) {
        text += e->Mime;
        text += ' ';
    }
    text += "]";
    return text;
}

void TStreamAnalyser::dump() const {
    logf(LL_INFO, "--------------------- %s, max stream size:%d ----------------------", {className(), maxStreamSize});
    for (const auto& e : mimeEntries_) e->dump();
}
