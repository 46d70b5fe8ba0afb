#pragma once
// TFPCustomImageReader: the contract every picture reader follows. The caller hands a readable, seekable
// stream positioned where the picture starts and the image to fill; ImageRead runs the reader's format check
// and raises EFPImageException "Wrong image format" when it answers false, else the reader's read.
//
// A read raises EFPImageException (or the stream's EReadError) with the reader's message when the data is
// broken; the rows stored before the fault stay in the image, which keeps the size it was given. A reader that
// finds no usable picture without a fault leaves the image empty (0 x 0). A reader object serves one picture,
// keeps no state shared with other readers, and may be used on any thread.

#include "foundation/stream.h"
#include "frontend/previews/fp_image.h"

class TFPCustomImageReader {
public:
    virtual ~TFPCustomImageReader() = default;

    void ImageRead(TStream& data, TFPMemoryImage& image);

    // The format check alone: never raises; where it leaves the stream's position is the reader's to say.
    bool CheckContents(TStream& data);

protected:
    virtual bool InternalCheck(TStream& data) = 0;
    virtual void InternalRead(TStream& data, TFPMemoryImage& image) = 0;
};
