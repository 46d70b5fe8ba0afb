#pragma once
// The carver's full signature set (the format analysers' signatures and the bulk table) as plain data, for
// measuring the matcher with the load it carries in a scan.

#include <cstdint>
#include <string>
#include <vector>

class TSigMatcher;

struct BenchSignature {
    uint8_t analyser;
    std::vector<std::string> parts;
    std::vector<uint32_t> offsets;
};

std::vector<BenchSignature> FullSignatureSet();
void RegisterAll(TSigMatcher& matcher, const std::vector<BenchSignature>& sigs);
