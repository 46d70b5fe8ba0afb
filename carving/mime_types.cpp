/*
 * Keeps the file-type table. types_ owns each TMimeType at the index equal to its id, and byName_
 * maps each name to that same object. Registration only appends, so an id never changes once
 * given, and the name lookups share findByName.
 */
#include "carving/mime_types.h"

#include "carving/mime_matcher.h"
#include "foundation/logger.h"

TMimeTypes::TMimeTypes() : TBaseObject("TMimeTypes") { types_.reserve(16); }

TMimeTypes::~TMimeTypes() = default;

bool TMimeTypes::addMimeType(const std::string& mime, const std::string& ext, TStreamAnalyser* analyser,
                             const std::string& icon, const std::string& descr) {
    // Re-registration keeps the existing id, so id lists already built stay valid.
    auto it = byName_.find(mime);
    if (it != byName_.end()) {
        it->second->analyser = analyser;
        return true;
    }
    // The bound keeps every id within uint16_t: table sizes 0 to 65535 become ids 0 to 65535, so
    // the cast below never truncates.
    if (types_.size() >= kMaxTypes) {
        logf(LL_ERROR, "addMimeType: table full, %s not registered", {mime});
        return false;
    }
    auto type = std::make_unique<TMimeType>(mime, ext, icon, static_cast<uint16_t>(types_.size()), analyser, descr);
    // byName_ holds a raw pointer. The object keeps its address when types_ grows, because the
    // vector holds unique_ptrs.
    byName_.emplace(mime, type.get());
    types_.push_back(std::move(type));
    return true;
}

std::string TMimeTypes::getExtension(const std::string& mime) const {
    TMimeType* t = findByName(mime);
    return t ? t->ext : std::string();
}

std::string TMimeTypes::getIcon(const std::string& mime) const {
    TMimeType* t = findByName(mime);
    return t ? t->icon : std::string();
}

std::string TMimeTypes::getDescription(const std::string& mime) const {
    TMimeType* t = findByName(mime);
    return t ? t->descr : std::string();
}

TMimeType* TMimeTypes::findByName(const std::string& mime) const {
    auto it = byName_.find(mime);
    return it == byName_.end() ? nullptr : it->second;
}

// An id past the table answers nullptr.
TMimeType* TMimeTypes::findById(uint16_t id) const { return id < types_.size() ? types_[id].get() : nullptr; }

void TMimeTypes::getMatchingIds(const std::string& expression, std::vector<uint16_t>& ids) const {
    // The matcher is built before ids is touched: a malformed expression must not empty the active list.
    TExprWildcardMimeMatcher matcher(expression);
    std::vector<uint16_t> found;
    // Walking types_ in index order yields the ids in ascending order.
    for (const auto& t : types_)
        if (matcher.match(t->mime)) found.push_back(t->id);
    ids.swap(found);
}
