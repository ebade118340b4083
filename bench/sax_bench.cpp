// Reading time of sax::SAX against the length of one attribute value, fed in
// the 32768-byte pieces the modelInfo.xml reader uses. With an expat that has
// the reparse-deferral fix the time grows linearly with the length; without
// it every piece re-scans the unfinished attribute from its start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "SAX.h"

namespace {

const std::size_t kPiece = 32768;
const std::size_t kMiB = 1024 * 1024;

void OnStart(void* data, const char*, const char** atts) {
    if (atts[0] && atts[1]) *static_cast<std::size_t*>(data) = std::strlen(atts[1]);
}

// <r a="xxx...x"/> with a value of `length` bytes.
std::string Document(std::size_t length) {
    return "<r a=\"" + std::string(length, 'x') + "\"/>";
}

void SaxReadsOneLongAttribute(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0)) * kMiB;
    const std::string doc = Document(length);
    for (auto _ : state) {
        std::size_t seen = 0;
        sax::SAX reader;
        reader.SetUserData(&seen);
        reader.SetElementHandler(&OnStart, nullptr);
        // As the reader of modelInfo.xml: the piece shorter than a full one is final.
        for (std::size_t at = 0;; at += kPiece) {
            const std::size_t n = std::min(kPiece, doc.size() - at);
            const int last = n != kPiece;
            if (!reader.Parse(doc.data() + at, static_cast<int>(n), last)) {
                state.SkipWithError(sax::SAX::ErrorString(reader.GetErrorCode()));
                return;
            }
            if (last) break;
        }
        if (seen != length) {
            state.SkipWithError("the attribute value did not arrive whole");
            return;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.SetComplexityN(static_cast<int64_t>(length));
}

}  // namespace

BENCHMARK(SaxReadsOneLongAttribute)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->ArgName("MiB")
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
