#pragma once
// Registers the real signature carver (TRawAnalyser) as the carver of every engine facade created while the
// object lives.

#include "carving/raw_analyser.h"

class ScopedRawAnalyserClass {
public:
    ScopedRawAnalyserClass() : previous_(RegisterRawAnalyser()) {}
    ~ScopedRawAnalyserClass() { RegisterRawAnalyserClass(previous_); }
    ScopedRawAnalyserClass(const ScopedRawAnalyserClass&) = delete;
    ScopedRawAnalyserClass& operator=(const ScopedRawAnalyserClass&) = delete;

private:
    TRawAnalyserCreator previous_;
};
