// The reader's own input rules on top of an unmodified expat:
//  1. an ampersand after "file://" in the same run of an attribute value or
//     entity value is data;
//  2. 102 predefined names ("dash" and the HTML 4.01 Latin-1 set besides the
//     five of XML), each giving one byte, ahead of the document's own
//     declarations;
//  3. an end tag that finds no open element is the end-tag guard
//     (EndTagGuard; sax::SAX stops the parser and throws once it returns).
//
// Rewriter runs ahead of expat and turns the document into one that expat
// reads with its own rules to the same result: kept ampersands become
// "&amp;"; a table name becomes a reference to a private-use sentinel
// character U+10FF00 + byte (a document's own characters of that plane get
// the escape U+10FF00 in front); an ampersand accepted by the start-tag scan
// but not by its run becomes the marker "&#0;", whose error 14 is reported
// as 4; every general entity gets two twins declared beside it, "_A.<name>"
// with its text as attribute values read it and "_C.<name>" as content reads
// it, and references go to the twin of their place; the document's own
// declaration is renamed "_O.<name>" so no name of the document can meet a
// twin's. No line break is ever added or removed, so expat's line numbers
// are the document's. Unmapper turns sentinels in expat's output back into
// single bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sax {
namespace rules {

// Row of the named-entity table: name, the byte it stands for, name length.
struct NamedEntity {
    const char* name;
    signed char value;
    int length;
};
extern const NamedEntity pdEnts[];
extern const int npdEnts;

// Index of the row named `name` (length n), -1 when none.
int FindNamedEntity(const char* name, std::size_t n);

// The document's name of a general entity as expat has it declared; null
// for the rewriter's twins.
const char* DeclaredName(const char* name);

// First position p with the m bytes of `needle` wholly inside text[0, n);
// null when m is 0 or greater than n.
const char* normal_strnstr(const char* text, const char* needle, std::size_t n);

class Rewriter {
public:
    // encoding: the name given to the parser (null: detected as expat does).
    explicit Rewriter(const char* encoding);
    ~Rewriter();
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;

    // SetEncoding before the first piece.
    void SetEncoding(const char* encoding);
    // Appends the rewritten form of the next piece to `out`; the final piece
    // flushes everything held back.
    void Rewrite(const char* data, std::size_t len, bool final, std::string& out);
    // The reader's code for expat's error code at this byte offset of the
    // rewritten stream: a marker's bad character reference is not
    // well-formed (4).
    int ErrorCode(int parserCode, std::int64_t offset) const;

    struct Lexer;

private:
    Lexer* lexer_;
};

// Rule 3: an end tag that finds no open element trips the guard. Fed every
// start and end event; the owner of the parser stops it and throws.
class EndTagGuard {
public:
    void Start() { ++depth_; }
    // False when the end tag finds no open element.
    bool End() {
        if (depth_ == 0) return false;
        --depth_;
        return true;
    }
    void ForgetOpenElements() { depth_ = 0; }

private:
    long depth_ = 0;
};

// Maps sentinels in texts expat hands out back to the document's meaning.
class Unmapper {
public:
    // Attribute list with sentinels replaced; `atts` itself when none occurs.
    // Valid until the next call.
    const char** Attributes(const char** atts);
    // Splits character data so each table byte arrives as a text of its own
    // length 1; calls emit(text, length) for each part.
    template <class Emit>
    void CharacterData(const char* s, int len, Emit emit);
    // True when the text holds nothing to map and no escape is pending.
    bool Plain(const char* s, int len) const;

private:
    bool pendingEscape_ = false;
    std::vector<std::string> values_;
    std::vector<const char*> atts_;
    static std::string mapValue(const char* v);
};

// Length of a sentinel at s (4 bytes), with its byte; 0 when none. The escape
// sentinel gives byte 0.
int SentinelAt(const unsigned char* s, const unsigned char* end, int* byte);
int Utf8Length(unsigned char lead);

template <class Emit>
void Unmapper::CharacterData(const char* s, int len, Emit emit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + len;
    const unsigned char* run = p;
    while (p < end) {
        if (pendingEscape_) {
            pendingEscape_ = false;
            p += Utf8Length(*p);
            if (p > end) p = end;
            continue;
        }
        if (*p != 0xF4) {
            ++p;
            continue;
        }
        int byte = 0;
        int n = SentinelAt(p, end, &byte);
        if (n == 0) {
            ++p;
            continue;
        }
        if (p > run) emit(reinterpret_cast<const char*>(run), static_cast<int>(p - run));
        p += n;
        run = p;
        if (byte == 0) {
            pendingEscape_ = true;
        } else {
            char b = static_cast<char>(byte);
            emit(&b, 1);
        }
    }
    if (p > run) emit(reinterpret_cast<const char*>(run), static_cast<int>(p - run));
}

}  // namespace rules
}  // namespace sax
