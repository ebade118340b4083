// The XML reader with its own rules, fed in pieces: the first input byte
// picks piece sizes, the rest is the document. Whatever the cut, the reader
// must give what it gives for the document in one piece: the same elements,
// attributes, character data, comments and processing instructions, and the
// same outcome (error code and line), but for the errors that expat itself
// names by the cut.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <expat.h>

#include "SAX.h"

namespace {

struct Record {
    std::string events;
    std::string text;  // character data not yet closed by another event
    void flush() {
        if (!text.empty()) events += "T" + std::to_string(text.size()) + ":" + text + "\n";
        text.clear();
    }
};

void on_start(void* user, const char* name, const char** atts) {
    Record* r = static_cast<Record*>(user);
    r->flush();
    r->events += std::string("S") + name;
    for (int i = 0; atts[i]; i += 2) r->events += std::string(" ") + atts[i] + "=" + atts[i + 1] + "|";
    r->events += "\n";
}
void on_end(void* user, const char* name) {
    Record* r = static_cast<Record*>(user);
    r->flush();
    r->events += std::string("E") + name + "\n";
}
void on_text(void* user, const char* s, int len) { static_cast<Record*>(user)->text.append(s, std::size_t(len)); }
void on_comment(void* user, const char* data) {
    Record* r = static_cast<Record*>(user);
    r->flush();
    r->events += std::string("C") + data + "\n";
}
void on_pi(void* user, const char* target, const char* data) {
    Record* r = static_cast<Record*>(user);
    r->flush();
    r->events += std::string("P") + target + " " + data + "\n";
}

struct Outcome {
    std::string text;  // the events and the outcome
    bool failed;
    std::string events;  // the events alone
    int code;            // the error code, 0 without one
    int line;
};

// Reads the document in pieces of the given sizes (cycled; 0: all in one).
Outcome read(const char* doc, std::size_t size, const std::size_t* pieces, std::size_t count) {
    Record r;
    sax::SAX reader;
    reader.SetUserData(&r);
    reader.SetElementHandler(on_start, on_end);
    reader.SetCharacterDataHandler(on_text);
    reader.SetCommentHandler(on_comment);
    reader.SetProcessingInstructionHandler(on_pi);
    std::size_t pos = 0, k = 0;
    std::string outcome = "ok";
    int code = 0;
    try {
        for (;;) {
            std::size_t n = count ? pieces[k++ % count] : size;
            if (n > size - pos) n = size - pos;
            const bool last = pos + n == size;
            if (!reader.Parse(doc + pos, int(n), last)) {
                code = reader.GetErrorCode();
                outcome = "error " + std::to_string(code);
                break;
            }
            pos += n;
            if (last) break;
        }
    } catch (sax::SAX::ErrorCode code) {
        outcome = "thrown " + std::to_string(int(code));
    }
    r.flush();
    const int line = int(reader.GetCurrentLineNumber());
    return {r.events + outcome + " line " + std::to_string(line) + "\n", outcome != "ok", r.events,
            code, line};
}

// Plain expat's error code for the document fed in the same pieces.
int plain_expat(const char* doc, std::size_t size, const std::size_t* pieces, std::size_t count) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::size_t pos = 0, k = 0;
    int code = 0;
    for (;;) {
        std::size_t n = count ? pieces[k++ % count] : size;
        if (n > size - pos) n = size - pos;
        const bool last = pos + n == size;
        if (XML_Parse(parser, doc + pos, int(n), last) == XML_STATUS_ERROR) {
            code = XML_GetErrorCode(parser);
            break;
        }
        pos += n;
        if (last) break;
    }
    XML_ParserFree(parser);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Sizes 1, 2, 3, 7, 13 or 4096 pieces in a cycle chosen by the first byte.
    static const std::size_t kSizes[] = {1, 2, 3, 7, 13, 4096};
    std::size_t pieces[3];
    for (int i = 0; i < 3; ++i) pieces[i] = kSizes[(data[0] >> (2 * i)) % 6];
    const char* doc = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    const Outcome whole = read(doc, length, nullptr, 0);
    const Outcome cut = read(doc, length, pieces, 3);
    bool same = whole.text == cut.text;
    // Where expat itself names an error by where the input was cut (it may
    // see "junk after the document" in pieces where it sees an invalid token
    // whole), only failing counts, not which error or what came before it.
    if (!same && whole.failed && cut.failed &&
        plain_expat(doc, length, nullptr, 0) != plain_expat(doc, length, pieces, 3))
        same = true;
    // Junk after the root: expat says "not well-formed" (4) when it sees the
    // junk and the end at once, "junk after document element" (9) when the
    // junk comes in a piece of its own; the rules' rewrite can move where that
    // happens, so the same events ending at the same line in 4 or 9 agree.
    auto junkAfterRoot = [](int c) { return c == 4 || c == 9; };
    if (!same && whole.failed && cut.failed && whole.events == cut.events && whole.line == cut.line &&
        junkAfterRoot(whole.code) && junkAfterRoot(cut.code))
        same = true;
    if (!same) {
        std::fprintf(stderr, "whole:\n%s\ncut in %zu, %zu, %zu:\n%s", whole.text.c_str(), pieces[0],
                     pieces[1], pieces[2], cut.text.c_str());
        __builtin_trap();
    }
    return 0;
}
