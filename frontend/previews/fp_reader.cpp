/*
 * ImageRead calls the reader's read only after its check answers true; CheckContents turns any
 * exception from the check into false.
 */
#include "frontend/previews/fp_reader.h"

void TFPCustomImageReader::ImageRead(TStream& data, TFPMemoryImage& image) {
    if (!CheckContents(data)) throw EFPImageException("Wrong image format");
    InternalRead(data, image);
}

bool TFPCustomImageReader::CheckContents(TStream& data) {
    try {
        return InternalCheck(data);
    } catch (...) {
        return false;
    }
}
