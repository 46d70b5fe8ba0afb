#pragma once
// TTiffIDF: the values of one TIFF Image File Directory that the TIFF reader uses. The reader fills one record
// tag by tag from every directory of a file without resetting it between directories, so a directory that
// lacks a tag keeps the value of an earlier one. Entry offsets are positions of 12-byte directory entries
// relative to the start of the TIFF header (0: no such entry); their values are read when needed.

#include <cstdint>
#include <string>
#include <vector>

struct TTiffIDF {
    std::string artist, copyright, dateAndTime, documentName, hostComputer, imageDescription, make, model,
        software;
    uint32_t bitsPerSampleEntry = 0;
    std::vector<uint16_t> bitsPerSample;  // filled when an image is loaded
    uint32_t cellLength = 0;
    uint32_t cellWidth = 0;
    uint32_t colorMapEntry = 0;
    uint32_t compression = 0;
    uint16_t predictor = 1;
    uint32_t extraSamplesEntry = 0;
    uint32_t fillOrder = 0;
    uint32_t imageHeight = 0;
    uint32_t imageWidth = 0;
    bool imageIsMask = false;
    bool imageIsPage = false;
    bool imageIsThumbNail = false;
    uint32_t orientation = 0;
    int64_t photoMetricInterpretation = -1;  // -1: missing
    uint32_t planarConfiguration = 0;
    uint32_t resolutionUnit = 0;
    uint32_t xResolutionNumerator = 0, xResolutionDenominator = 0;
    uint32_t yResolutionNumerator = 0, yResolutionDenominator = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t samplesPerPixel = 0;
    uint32_t stripByteCountsEntry = 0;
    uint32_t stripOffsetsEntry = 0;
    uint32_t tresholding = 0;
    uint16_t redBits = 0, greenBits = 0, blueBits = 0, grayBits = 0, alphaBits = 0;
    uint16_t bytesPerPixel = 0;
};
