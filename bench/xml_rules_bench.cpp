// Cost of the XML reader's own rules: sax::SAX (rewrite ahead of expat, the
// handler trampolines) against plain expat on the same 10 MB document, read
// in the 32768-byte pieces of the modelInfo.xml reader.
#include <string>

#include <benchmark/benchmark.h>
#include <expat.h>

#include "SAX.h"
#include "SAX_rules.h"

namespace {

// 10 << 20 is 10485760 bytes; the document grows past this by at most one record before its
// closing tags.
const std::size_t kTarget = 10u << 20;
// Every reader gets the document in pieces of this length, and the last piece may be shorter.
const int kPiece = 32768;

// A modelInfo-shaped document of 10 MB. Standard XML that plain expat
// accepts as well (references, character data, comments), or the same shape
// with what only the rules accept: ampersands after file:// and the one-byte
// names.
std::string document(bool ownRules) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ModelInfo>\n<Parameters>\n";
    // Records are appended until the size reaches kTarget, so the record count depends on how long
    // the numbers get.
    for (int i = 0; doc.size() < kTarget; ++i) {
        std::string n = std::to_string(i);
        // This record uses named references that XML does not predefine and a bare ampersand in
        // the file URL's query, which standard XML rejects.
        if (ownRules) {
            doc += "  <Param datatype=\"string\" vr=\"" + n + "\" name=\"Stra&szlig;e" + n +
                   "\" description=\"caf&eacute; &amp; th&eacute;\" value=\"file:///srv/r" + n +
                   ".rdf?a=1&b=2\"/>\n  <Note>road &nbsp;" + n + "&dash; caf&eacute; text</Note>\n";
        } else {
            // This record uses only predefined and numeric references plus raw non-ASCII bytes, so
            // plain expat accepts it.
            doc += "  <Param datatype=\"real\" vr=\"" + n + "\" name=\"p" + n +
                   "\" description=\"PARAMETER_VARIABLE:.demo_car.caf&#233; &amp; th&#233;\" value=\"0." + n +
                   "\"/>\n  <Note>road &lt;" + n + "&gt; caf\xC3\xA9 text</Note>\n";
        }
        // A comment follows every 64th record, starting with record 0.
        if (i % 64 == 0) doc += "  <!-- section " + n + " -->\n";
    }
    return doc + "</Parameters>\n</ModelInfo>\n";
}

// Totals that the handlers accumulate, so the parse results are used and both readers do the same
// work for each event.
struct Counts {
    long elements = 0;
    // Sum of attribute value lengths and character data lengths.
    long bytes = 0;
};

void XMLCALL plainStart(void* d, const XML_Char*, const XML_Char** atts) {
    Counts* c = static_cast<Counts*>(d);
    ++c->elements;
    // atts holds null-terminated name and value pairs, and only the values are measured.
    for (int i = 0; atts[i]; i += 2) c->bytes += static_cast<long>(std::char_traits<char>::length(atts[i + 1]));
}
void XMLCALL plainEnd(void*, const XML_Char*) {}
void XMLCALL plainText(void* d, const XML_Char*, int len) { static_cast<Counts*>(d)->bytes += len; }

// Forwards to the expat handler so both readers count alike; this needs XML_Char to be char.
void saxStart(void* d, const char* name, const char** atts) { plainStart(d, name, atts); }
void saxEnd(void*, const char*) {}
void saxText(void* d, const char*, int len) { static_cast<Counts*>(d)->bytes += len; }

void plainExpat(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) {
        // A fresh parser and fresh counts for each iteration, so parser creation and freeing are
        // timed too.
        Counts counts;
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &counts);
        XML_SetElementHandler(p, plainStart, plainEnd);
        XML_SetCharacterDataHandler(p, plainText);
        for (std::size_t pos = 0; pos < doc.size(); pos += kPiece) {
            int n = static_cast<int>(std::min<std::size_t>(kPiece, doc.size() - pos));
            // The final flag goes on the piece that reaches the end: for 10485900 bytes, that is
            // the 140-byte piece at 10485760.
            if (XML_Parse(p, doc.data() + pos, n, pos + kPiece >= doc.size()) != XML_STATUS_OK)
                state.SkipWithError("plain expat rejected the document");
        }
        XML_ParserFree(p);
        benchmark::DoNotOptimize(counts.bytes);
    }
    // Throughput counts the whole document once for each iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void withRules(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) {
        Counts counts;
        // The reader is built for each iteration, so its setup is timed as well.
        sax::SAX reader;
        reader.SetUserData(&counts);
        reader.SetElementHandler(saxStart, saxEnd);
        reader.SetCharacterDataHandler(saxText);
        for (std::size_t pos = 0; pos < doc.size(); pos += kPiece) {
            int n = static_cast<int>(std::min<std::size_t>(kPiece, doc.size() - pos));
            if (!reader.Parse(doc.data() + pos, n, pos + kPiece >= doc.size()))
                state.SkipWithError("the reader rejected the document");
        }
        benchmark::DoNotOptimize(counts.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// The rewrite ahead of expat on its own.
void rewriteAlone(benchmark::State& state, const std::string& doc) {
    // Kept outside the loop and only cleared, so its buffer is reused across pieces and
    // iterations.
    std::string out;
    for (auto _ : state) {
        // A new rewriter for each pass, so no state carries over from the previous pass's last
        // piece.
        sax::rules::Rewriter rewriter(nullptr);
        for (std::size_t pos = 0; pos < doc.size(); pos += kPiece) {
            std::size_t n = std::min<std::size_t>(kPiece, doc.size() - pos);
            // Each piece's output replaces the previous one, so only the rewrite itself is
            // measured.
            out.clear();
            rewriter.Rewrite(doc.data() + pos, n, pos + kPiece >= doc.size(), out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// Built on the first call, which happens before the state loop, so building the document is never
// timed; later benchmarks reuse it.
const std::string& standard() {
    static const std::string doc = document(false);
    return doc;
}
const std::string& withOwnNames() {
    static const std::string doc = document(true);
    return doc;
}

void BM_PlainExpat_StandardDocument(benchmark::State& s) { plainExpat(s, standard()); }
void BM_Rules_StandardDocument(benchmark::State& s) { withRules(s, standard()); }
// Only the rules accept this document, so there is no plain-expat run to compare it with.
void BM_Rules_FileUrlsAndNamedBytes(benchmark::State& s) { withRules(s, withOwnNames()); }

void BM_RewriteAlone_StandardDocument(benchmark::State& s) { rewriteAlone(s, standard()); }

BENCHMARK(BM_PlainExpat_StandardDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rules_StandardDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rules_FileUrlsAndNamedBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteAlone_StandardDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
