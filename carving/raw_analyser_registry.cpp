// The ordered list of the carver's stream analysers. To add an analyser: include its header in its family's
// block below and put its factory into its slot (Create<TClass> for an analyser built without arguments).

#include "carving/raw_analyser_registry.h"

#include "carving/stream_analyser.h"

// JPEG and MPO, bulk signatures:
#include "carving/analysers/bulk_analyser.h"
#include "carving/analysers/jpeg_analyser.h"

// Still images, TIFF and camera RAW, camera RAW containers:
#include "carving/analysers/camera_raw_analysers.h"
#include "carving/analysers/still_image_analysers.h"
#include "carving/analysers/tiff_analyser.h"

// Compound documents, office files, archives, packages, databases and application files:
#include "carving/analysers/archive_analysers.h"
#include "carving/analysers/database_analysers.h"
#include "carving/analysers/document_analysers.h"

// RIFF, QuickTime and MP4, MPEG and transport streams, compressed audio, other media containers:
#include "carving/analysers/audio_analysers.h"
#include "carving/analysers/media_container_analysers.h"
#include "carving/analysers/mpeg_analysers.h"
#include "carving/analysers/qt_analyser.h"
#include "carving/analysers/riff_analyser.h"

// Text:
#include "carving/analysers/text_analyser.h"
#include "engine/recovery.h"

namespace {

template <class T>
TStreamAnalyser* Create(const TStreamAnalyserContext&) {
    return new T();
}

TStreamAnalyser* CreateBulk(const TStreamAnalyserContext& context) {
    return new TBulkStreamAnalyser(context.extSignatureFile);
}

TStreamAnalyser* CreateText(const TStreamAnalyserContext& context) {
    return TTextStreamAnalyser::Create(context.recovery).release();
}

constexpr TStreamAnalyserSlot kSlots[] = {
    {0, "TJPEGStreamAnalyser", Create<TJPEGStreamAnalyser>},
    {1, "TM2TSStreamAnalyser", Create<TM2TSStreamAnalyser>},
    {2, "TOLE2StreamAnalyser", Create<TOLE2StreamAnalyser>},
    {3, "TRIFFStreamAnalyser", Create<TRIFFStreamAnalyser>},
    {4, "TMP3StreamAnalyser", Create<TMP3StreamAnalyser>},
    {5, "TZipStreamAnalyser", Create<TZipStreamAnalyser>},
    {6, "TCRWStreamAnalyser", Create<TCRWStreamAnalyser>},
    {7, "TTiffStreamAnalyser", Create<TTiffStreamAnalyser>},
    {8, "TRAFStreamAnalyser", Create<TRAFStreamAnalyser>},
    {9, "TQTStreamAnalyser", Create<TQTStreamAnalyser>},
    {10, "TX3FStreamAnalyser", Create<TX3FStreamAnalyser>},
    {11, "TMPEGStreamAnalyser", Create<TMPEGStreamAnalyser>},
    {12, "TOGGStreamAnalyser", Create<TOGGStreamAnalyser>},
    {13, "TAACStreamAnalyser", Create<TAACStreamAnalyser>},
    {14, "TASFStreamAnalyser", Create<TASFStreamAnalyser>},
    {15, "TGZStreamAnalyser", Create<TGZStreamAnalyser>},
    {16, "TPNGStreamAnalyser", Create<TPNGStreamAnalyser>},
    {17, "TGIFStreamAnalyser", Create<TGIFStreamAnalyser>},
    {18, "TARStreamAnalyser", Create<TARStreamAnalyser>},
    {19, "TRARStreamAnalyser", Create<TRARStreamAnalyser>},
    {20, "TRPMStreamAnalyser", Create<TRPMStreamAnalyser>},
    {21, "TSWFStreamAnalyser", Create<TSWFStreamAnalyser>},
    {22, "TFLVStreamAnalyser", Create<TFLVStreamAnalyser>},
    {23, "TRMStreamAnalyser", Create<TRMStreamAnalyser>},
    {24, "TRTFStreamAnalyser", Create<TRTFStreamAnalyser>},
    {25, "TPSDStreamAnalyser", Create<TPSDStreamAnalyser>},
    {26, "TBMPStreamAnalyser", Create<TBMPStreamAnalyser>},
    {27, "TMRWStreamAnalyser", Create<TMRWStreamAnalyser>},
    {28, "TMySQLStreamAnalyser", Create<TMySQLStreamAnalyser>},
    {29, "TLHAStreamAnalyser", Create<TLHAStreamAnalyser>},
    {30, "TDWGStreamAnalyser", Create<TDWGStreamAnalyser>},
    {31, "TPSTStreamAnalyser", Create<TPSTStreamAnalyser>},
    {32, "TICOStreamAnalyser", Create<TICOStreamAnalyser>},
    {33, "TMDBStreamAnalyser", Create<TMDBStreamAnalyser>},
    {34, "TMXFStreamAnalyser", Create<TMXFStreamAnalyser>},
    {35, "TIFFStreamAnalyser", Create<TIFFStreamAnalyser>},
    {36, "TBulkStreamAnalyser", CreateBulk},
    // Built with the engine (context.recovery), and only under the engine option EnableTextAnalyser.
    {37, "TTextStreamAnalyser", CreateText, true},
};

}  // namespace

std::span<const TStreamAnalyserSlot> StreamAnalyserSlots() { return kSlots; }

void SetMpegResync(TStreamAnalyser* mpegAnalyser, bool on) {
    if (mpegAnalyser != nullptr) static_cast<TMPEGStreamAnalyser*>(mpegAnalyser)->resync = on ? 1 : 0;
}
