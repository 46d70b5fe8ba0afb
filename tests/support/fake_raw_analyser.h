#pragma once
// A stand-in for the signature carver: registered for the lifetime of the object, it hands every engine
// facade a carver that records its MIME filters and finds nothing.

#include <string>
#include <vector>

#include "engine/raw_analyser_base.h"

class FakeRawAnalyser : public TRawAnalyserBase {
public:
    explicit FakeRawAnalyser(TRecovery* recovery) : TRawAnalyserBase(recovery, "FakeRawAnalyser") {}

    void setMimeFilter(const std::string& filter) override { mimeFilters.push_back(filter); }
    void scanBegin() override {}
    void scan() override {}
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 512; }
    bool canSkipAllocationBlock(bool isUsed, int64_t) override { return isUsed; }

    std::vector<std::string> mimeFilters;
};

// Registers FakeRawAnalyser as the carver (created with the given sigPreselection) until it ends.
class ScopedFakeRawAnalyserClass {
public:
    explicit ScopedFakeRawAnalyserClass(uint8_t sigPreselection = 1) {
        previous_ = RegisterRawAnalyserClass([sigPreselection](TRecovery* recovery) -> std::unique_ptr<TRawAnalyserBase> {
            auto analyser = std::make_unique<FakeRawAnalyser>(recovery);
            analyser->sigPreselection = sigPreselection;
            return analyser;
        });
    }
    ~ScopedFakeRawAnalyserClass() { RegisterRawAnalyserClass(previous_); }
    ScopedFakeRawAnalyserClass(const ScopedFakeRawAnalyserClass&) = delete;
    ScopedFakeRawAnalyserClass& operator=(const ScopedFakeRawAnalyserClass&) = delete;

private:
    TRawAnalyserCreator previous_;
};
