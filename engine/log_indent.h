#pragma once
// Indents the global logger's lines for the lifetime of the object, so that the indentation is restored on
// every way out of a step.

#include "foundation/logger.h"

class TLogIndent {
public:
    TLogIndent() {
        if (TLogger* logger = GetLogger()) logger->indent();
    }
    ~TLogIndent() {
        if (TLogger* logger = GetLogger()) logger->unindent();
    }
    TLogIndent(const TLogIndent&) = delete;
    TLogIndent& operator=(const TLogIndent&) = delete;
};
