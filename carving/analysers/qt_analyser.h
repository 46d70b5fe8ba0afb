#pragma once
// TQTStreamAnalyser: files built of top-level boxes in the QuickTime and ISO base media layout (QuickTime
// movies, MP4 and the iTunes kinds, 3GPP and 3GPP2, Flash MP4, Motion JPEG 2000 and JPEG 2000 images).
//
// It steps over the top-level boxes from the candidate offset, takes the kind from the major brand of the
// last "ftyp" box (the brand table), and ends the file behind the last box it could step over. The end is
// closed when the walk stopped at something that is no box header, open when it stopped at a box it could not
// step over (size 0, a size that does not move past the box's own header, or a box reaching past the disk).

#include <map>
#include <string>
#include <string_view>

#include "carving/stream_analyser.h"

class TQTStreamAnalyser : public TStreamAnalyser {
public:
    TQTStreamAnalyser();
    ~TQTStreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    // "ftyp", "mdat", "moov", "skip" and "jP  " at offset 4.
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // The MIME type of a lower-case four-character brand; empty for a brand the table does not hold.
    std::string brandMime(const std::string& brand) const;
    size_t brandCount() const { return brands_.size(); }

private:
    void addKind(const char* mime, const char* ext, const char* icon, std::initializer_list<const char*> brands);
    bool stepBox(TComfortDataStream& stream);

    std::map<std::string, std::string> brands_;  // brand table: lower-case brand -> MIME type
    // Working state of one identify call.
    bool boxError_ = false;  // the walk stopped at a box that was not stepped over
    bool inside_ = false;    // at least one box was accepted
    int64_t lastEnd_ = 0;    // position behind the last box stepped over
    std::string currentMime_;
};
