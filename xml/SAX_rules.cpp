/*
 * Rewrites an XML document, piece by piece, into the input expat reads, and maps marked values
 * back on the way out. Rewriter::Rewrite finds the encoding from the first two bytes and then
 * feeds each unit to Lexer, a state machine that follows the prolog, the DOCTYPE subset, tags,
 * values and content. Most input is copied unchanged in stretches; only references and entity
 * declarations are rewritten into sentinels, twin names or escaped ampersands. Lexer state,
 * markers and a held-back carriage return persist between calls, so pieces must arrive in document
 * order, with final set only on the last. SentinelAt and Unmapper turn the UTF-8 form of the
 * sentinels back into bytes.
 */
#include "SAX_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sax {
namespace rules {

// E casts each value to signed char; sentinel() casts it back to unsigned char, so E(208) is
// stored as -48 and written as byte 208 again.
#define E(b) static_cast<signed char>(b)
// FindNamedEntity compares each row's third field with the name's length before its bytes, so that
// field must equal the name's length. Row order matters: rows below kFirstOwnRow are passed to
// expat unchanged, and later rows become sentinels.
const NamedEntity pdEnts[] = {
    {"lt", E(60), 2}, {"gt", E(62), 2}, {"amp", E(38), 3}, {"quot", E(34), 4}, {"apos", E(39), 4},
    {"dash", E(45), 4},
    {"ETH", E(208), 3}, {"deg", E(176), 3}, {"eth", E(240), 3}, {"not", E(172), 3},
    {"reg", E(174), 3}, {"shy", E(173), 3}, {"uml", E(168), 3}, {"yen", E(165), 3},
    {"Auml", E(196), 4}, {"Euml", E(203), 4}, {"Iuml", E(207), 4}, {"Ouml", E(214), 4},
    {"Uuml", E(220), 4}, {"auml", E(228), 4}, {"cent", E(162), 4}, {"copy", E(169), 4},
    {"euml", E(235), 4}, {"iuml", E(239), 4}, {"macr", E(175), 4}, {"nbsp", E(160), 4},
    {"ordf", E(170), 4}, {"ordm", E(186), 4}, {"ouml", E(246), 4}, {"para", E(182), 4},
    {"sect", E(167), 4}, {"sup1", E(185), 4}, {"sup2", E(178), 4}, {"sup3", E(179), 4},
    {"uuml", E(252), 4}, {"yuml", E(255), 4}, {"AElig", E(198), 5}, {"Acirc", E(194), 5},
    {"Aring", E(197), 5}, {"Ecirc", E(202), 5}, {"Icirc", E(206), 5}, {"Ocirc", E(212), 5},
    {"THORN", E(222), 5}, {"Ucirc", E(219), 5}, {"acirc", E(226), 5}, {"acute", E(180), 5},
    {"aelig", E(230), 5}, {"aring", E(229), 5}, {"cedil", E(184), 5}, {"ecirc", E(234), 5},
    {"icirc", E(238), 5}, {"iexcl", E(161), 5}, {"laquo", E(171), 5}, {"micro", E(181), 5},
    {"ocirc", E(244), 5}, {"pound", E(163), 5}, {"raquo", E(187), 5}, {"szlig", E(223), 5},
    {"thorn", E(254), 5}, {"times", E(215), 5}, {"ucirc", E(251), 5}, {"Aacute", E(193), 6},
    {"Agrave", E(192), 6}, {"Atilde", E(195), 6}, {"Ccedil", E(199), 6}, {"Eacute", E(201), 6},
    {"Egrave", E(200), 6}, {"Iacute", E(205), 6}, {"Igrave", E(204), 6}, {"Ntilde", E(209), 6},
    {"Oacute", E(211), 6}, {"Ograve", E(210), 6}, {"Oslash", E(216), 6}, {"Otilde", E(213), 6},
    {"Uacute", E(218), 6}, {"Ugrave", E(217), 6}, {"Yacute", E(221), 6}, {"aacute", E(225), 6},
    {"agrave", E(224), 6}, {"atilde", E(227), 6}, {"brvbar", E(166), 6}, {"ccedil", E(231), 6},
    {"curren", E(164), 6}, {"divide", E(247), 6}, {"eacute", E(233), 6}, {"egrave", E(232), 6},
    {"frac12", E(189), 6}, {"frac14", E(188), 6}, {"frac34", E(190), 6}, {"iacute", E(237), 6},
    {"igrave", E(236), 6}, {"iquest", E(191), 6}, {"middot", E(183), 6}, {"ntilde", E(241), 6},
    {"oacute", E(243), 6}, {"ograve", E(242), 6}, {"oslash", E(248), 6}, {"otilde", E(245), 6},
    {"plusmn", E(177), 6}, {"uacute", E(250), 6}, {"ugrave", E(249), 6}, {"yacute", E(253), 6},
};
#undef E
// Derived from the array size, so adding a row needs no other change.
const int npdEnts = static_cast<int>(sizeof pdEnts / sizeof pdEnts[0]);

// The five names of XML are left to expat.
const int kFirstOwnRow = 5;

// Linear search that compares only n bytes, so name need not be NUL-terminated. Returns the first
// matching row or -1; for example ("amp", 3) gives 2, and ("amp", 2) matches nothing because no
// row has that length.
int FindNamedEntity(const char* name, std::size_t n) {
    for (int i = 0; i < npdEnts; ++i)
        if (static_cast<std::size_t>(pdEnts[i].length) == n && std::memcmp(pdEnts[i].name, name, n) == 0)
            return i;
    return -1;
}

namespace {
const char kTwinPrefix[] = "_A.";    // attribute-context twin
const char kContentPrefix[] = "_C.";  // content twin
const char kOwnPrefix[] = "_O.";      // the document's own declaration
const char kFile[] = "file://";
// sentinel(b) writes "&#x" plus the hex of kSentinelBase + b, so byte 0 gives "&#x10FF00;" (UTF-8
// F4 8F BC 80) and byte 255 gives U+10FFFF (F4 8F BF BF). SentinelAt reads exactly that range
// back.
const std::uint32_t kSentinelBase = 0x10FF00;  // + byte; + 0 is the escape
}  // namespace

// Returns the name without the own-declaration prefix, or null when it lacks the prefix; "_O.x"
// gives "x".
const char* DeclaredName(const char* name) {
    const std::size_t n = sizeof kOwnPrefix - 1;
    return std::strncmp(name, kOwnPrefix, n) == 0 ? name + n : nullptr;
}

// Looks only at the first n bytes and does not stop at a NUL inside them. Returns null for an
// empty needle or one longer than n, otherwise the first match.
const char* normal_strnstr(const char* text, const char* needle, std::size_t n) {
    std::size_t m = std::strlen(needle);
    if (m == 0 || m > n) return nullptr;
    for (std::size_t p = 0; p + m <= n; ++p)
        if (std::memcmp(text + p, needle, m) == 0) return text + p;
    return nullptr;
}

namespace {

// Incremental normal_strnstr(window, "file://"): fed the window's raw bytes
// one by one. The needle has no border, so a mismatch restarts at 'f'.
struct FileMatcher {
    int k = 0;
    bool found = false;
    void reset() {
        k = 0;
        found = false;
    }
    void byte(unsigned char c) {
        if (found) return;
        if (c == static_cast<unsigned char>(kFile[k])) {
            if (++k == 7) found = true;
        } else {
            k = c == 'f' ? 1 : 0;
        }
    }
    // While no partial match is open, memchr jumps to the next 'f', since no other byte can start
    // one. The loop stops once found is set, leaving the rest of the bytes unread.
    void bytes(const unsigned char* p, const unsigned char* q) {
        while (p < q && !found) {
            if (k == 0) {
                p = static_cast<const unsigned char*>(std::memchr(p, 'f', static_cast<std::size_t>(q - p)));
                if (!p) return;
            }
            byte(*p++);
        }
    }
};

// Bytes that end a stretch the fast path copies at once (0xF4 may begin a
// character of the sentinel plane).
struct StopBytes {
    // Built by a constexpr constructor, so both tables exist at compile time; value-initialising
    // stop() leaves every byte not listed false.
    bool stop[256];
    constexpr explicit StopBytes(const char* s) : stop() {
        for (; *s; ++s) stop[static_cast<unsigned char>(*s)] = true;
        stop[0xF4] = true;
    }
};
// Content stretches stop before markup, a reference, or a byte that may begin a sentinel-plane
// character.
constexpr StopBytes kContentStops("<&");
// Value stretches also stop at quotes, which may close the value, and at white space, which resets
// the run; readBytes steps over these itself when they do not end the stretch.
constexpr StopBytes kValueStops("\"'&< \t\r\n");

bool isSpace(std::uint32_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }
bool isLetter(std::uint32_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }
bool isDigit(std::uint32_t u) { return u >= '0' && u <= '9'; }
bool isHex(std::uint32_t u) {
    return isDigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
// Characters outside ASCII count as name characters; expat decides the rest.
bool isNameStart(std::uint32_t u) { return u >= 0x80 || isLetter(u) || u == '_' || u == ':'; }
bool isNameChar(std::uint32_t u) {
    return isNameStart(u) || isDigit(u) || u == '.' || u == '-';
}

// ASCII case folding only, and lengths must match, so "utf-16" equals "UTF-16" but "UTF16" does
// not.
bool equalsIgnoreCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Unknown until the first two bytes are seen. Bytes covers UTF-8 and the single-byte encodings,
// whose units are single bytes; the UTF-16 kinds use 16-bit units.
enum class Enc { Unknown, Bytes, Utf16LE, Utf16BE };

// One state per place in the document; S_BANG collects the keyword after "<!", S_PEREF skips a
// parameter reference in the subset, and S_DECL covers declarations other than ENTITY.
enum State {
    S_TOP,  // before or after the root element
    S_LT_TOP,
    S_BANG,
    S_COMMENT,
    S_PI,
    S_DOCTYPE,
    S_DOCTYPE_LIT,
    S_SUBSET,
    S_SUBSET_LT,
    S_PEREF,
    S_DECL,
    S_DECL_LIT,
    S_ATTLIST_VALUE,
    S_ENT_HEAD,
    S_ENT_NAME,
    S_ENT_AFTER_NAME,
    S_ENT_VALUE,
    S_ENT_TAIL,
    S_ENT_TAIL_LIT,
    S_AFTER_SUBSET,
    S_CONTENT,
    S_LT_CONTENT,
    S_CDATA,
    S_END_TAG,
    S_TAG_NAME,
    S_TAG,
    S_ATT_NAME,
    S_ATT_EQ,
    S_ATT_VALUE,
    S_EMPTY_CLOSE,
    S_DEAD  // malformed for expat: everything passes unchanged
};

// Where a reference stands: character data, a start tag's attribute value,
// an ATTLIST default, an entity value.
enum class Ctx { Content, Attribute, Default, Entity };
// Chooses which keywords bang() accepts after "<!", and where a comment returns to.
enum class Where { Outside, Content, Subset };

// A reference after '&': 0 start, 1 name, 2 '#', 3 decimal, 4 "#x", 5 hex.
// Gives the next shape, kRefComplete at its ';', -1 when the unit breaks it.
const int kRefComplete = 9;
// Example "&#x1F;": '#' gives 2, 'x' gives 4, '1' gives 5, 'F' stays 5, and ';' gives
// kRefComplete. "&#;" breaks at ';' because shape 2 needs 'x' or a digit. Shape 0 never completes,
// so a complete reference holds at least one unit.
int refStep(int shape, std::uint32_t u) {
    switch (shape) {
    case 0: return isNameStart(u) ? 1 : u == '#' ? 2 : -1;
    case 1: return isNameChar(u) ? 1 : u == ';' ? kRefComplete : -1;
    case 2: return u == 'x' ? 4 : isDigit(u) ? 3 : -1;
    case 3: return isDigit(u) ? 3 : u == ';' ? kRefComplete : -1;
    case 4: return isHex(u) ? 5 : -1;
    case 5: return isHex(u) ? 5 : u == ';' ? kRefComplete : -1;
    }
    return -1;
}

// One character of an entity's replacement text: a unit of the document
// (raw) or a character from a character reference.
struct Item {
    // For raw items, a document unit (a byte or a UTF-16 unit), decoded later by codePoints; for
    // others, a code point already decoded from a character reference.
    std::uint32_t cp;
    bool raw;
};

}  // namespace

// All lexing state for one document; Rewriter owns one, and contentTwin builds a temporary one for
// each internal entity.
struct Rewriter::Lexer {
    // encoding
    std::string protocol;
    // Decided once, by decide(), from the first two bytes; SetEncoding afterwards changes only
    // protocol and singleByte.
    Enc enc = Enc::Unknown;
    bool singleByte = false;  // ISO-8859-1 or US-ASCII: no UTF-8 escapes
    // The first bytes, up to two, held until the encoding can be decided.
    std::vector<unsigned char> head;
    // The first byte of a UTF-16 unit split between pieces, or -1 when none is pending.
    int odd = -1;

    // output
    std::string* out = nullptr;
    const unsigned char* cur = nullptr;  // the unit being read, in single-byte and UTF-8 input
    // Start of the pending unchanged stretch [keepFrom, keptEnd). Both point into the caller's
    // data, so Rewrite flushes them and resets them to null before returning.
    const unsigned char* keepFrom = nullptr;
    const unsigned char* keptEnd = nullptr;
    // Offset in the whole rewritten stream where this call's output begins; offset() adds what has
    // been written since.
    std::int64_t base = 0;
    // Size of the output string when the call began; bytes before it belong to the caller.
    std::size_t start = 0;
    // Total bytes of the rewritten stream so far, counting a carried carriage return.
    std::int64_t emitted = 0;
    // Offsets of "&#0;" markers; they are pushed as output grows, so they stay sorted for the
    // binary_search in ErrorCode.
    std::vector<std::int64_t> markers;
    std::string carry;  // a carriage return held back to the next piece

    // structure
    State st = S_TOP;
    // State to resume after a processing instruction or a comment.
    State ret = S_TOP;
    Where bangAt = Where::Content;  // where a "<!" stands
    // Set when the root element closes; a '<' followed by a name after that makes the lexer dead.
    bool epilog = false;
    // Open elements; an end tag never takes it below zero.
    long depth = 0;
    std::string keyword;
    // Consecutive '-' units seen in a comment, for closes().
    int dashes = 0;
    // Whether the previous unit in a processing instruction was '?'.
    bool question = false;
    int brackets = 0;
    std::uint32_t quote = 0;
    // True until something other than byte-order-mark units is read at the top level.
    bool atStart = true;
    // True while the processing instruction at the very start is collected into decl.
    bool capture = false;
    // At most 256 characters, with non-ASCII characters stored as 0x80; only the encoding name is
    // read from it.
    std::string decl;
    bool attlist = false;

    // start tag
    bool firstAttSeen = false;
    // scan is fed only while this is set; it turns on one unit after the first attribute name
    // starts, so that name's first character is never fed.
    bool scanActive = false;
    // Promoted to scanActive after the current unit is dispatched.
    bool scanPending = false;
    FileMatcher scan;  // rule 1 case 2: from the 2nd character of the first attribute name
    FileMatcher run;   // rule 1 cases 1 and 3: the current run
    // Whether the previous unit in an entity value was a raw carriage return, so that CR LF yields
    // one line-feed item.
    bool lastRawCR = false;

    // entity declaration
    bool entParam = false;
    bool entGap = false;  // white space just read in the declaration's head
    // True for a quoted value, false for an external or unparsed entity, whose tail is copied into
    // the twins.
    bool entInternal = false;
    // Units of the entity's name, written again in each twin's name.
    std::vector<std::uint32_t> entName;
    // Units from the first non-space after the name up to '>', for external entities.
    std::vector<std::uint32_t> entTail;
    // Replacement text of the entity value being read; the twins are built from it.
    std::vector<Item> items;
    bool fragment = false;  // the replacement text of an entity, read as content

    // pending reference
    bool refOn = false;
    Ctx refCtx = Ctx::Content;
    bool refKept = false;
    bool refScanOk = false;
    // refStep shape reached so far.
    int refShape = 0;
    // Units after '&', without the '&' and the ';'.
    std::vector<std::uint32_t> ref;

    // ---- output helpers
    void rawTo(std::string& o, std::uint32_t u) const {
        // Writes one unit in the document's encoding: '<' is 3C 00 in UTF-16LE and 00 3C in
        // UTF-16BE. For Bytes, u must be below 0x100.
        switch (enc) {
        case Enc::Utf16LE:
            o += static_cast<char>(u & 0xFF);
            o += static_cast<char>(u >> 8);
            break;
        case Enc::Utf16BE:
            o += static_cast<char>(u >> 8);
            o += static_cast<char>(u & 0xFF);
            break;
        default: o += static_cast<char>(u);
        }
    }
    void asciiTo(std::string& o, const char* s) const {
        for (; *s; ++s) rawTo(o, static_cast<unsigned char>(*s));
    }
    // Input that passes unchanged is copied in stretches: in single-byte and
    // UTF-8 input a unit at `cur` that passes only extends [keepFrom,
    // keptEnd); anything else written flushes that stretch first.
    void pass(std::uint32_t u) {
        // Without cur (UTF-16 input, the first bytes, or a contentTwin sub-lexer), the unit is
        // re-encoded. Otherwise it extends the stretch at cur, which assumes u is the unit at cur.
        if (!cur) {
            rawTo(*out, u);
            return;
        }
        keep(cur, cur + 1);
    }
    // Adjacent ranges merge: keep(p, p+3) then keep(p+3, p+5) leave one stretch. A gap flushes the
    // old stretch first, so output keeps input order.
    void keep(const unsigned char* from, const unsigned char* to) {
        if (keptEnd != from) {
            flushKept();
            keepFrom = from;
        }
        keptEnd = to;
    }
    // Afterwards the stretch is empty, so a second call writes nothing.
    void flushKept() {
        if (keptEnd != keepFrom)
            out->append(reinterpret_cast<const char*>(keepFrom), static_cast<std::size_t>(keptEnd - keepFrom));
        keepFrom = keptEnd;
    }
    // Flushes the pending stretch first, so the rewritten unit lands after the input before it.
    void raw(std::uint32_t u) {
        flushKept();
        rawTo(*out, u);
    }
    void ascii(const char* s) {
        flushKept();
        asciiTo(*out, s);
    }
    // Flushes first, because out->size() does not count the pending stretch. The result is a
    // position in the whole rewritten stream.
    std::int64_t offset() {
        flushKept();
        return base + static_cast<std::int64_t>(out->size() - start);
    }

    // buf must hold 16 bytes; the longest result, "&#x10FFFF;", needs 11 with its NUL.
    static void hexRef(char* buf, std::uint32_t cp) { std::snprintf(buf, 16, "&#x%X;", cp); }
    void sentinel(int byte) {
        char buf[16];
        hexRef(buf, kSentinelBase + static_cast<std::uint32_t>(byte));
        ascii(buf);
    }
    // The matcher sees the document's bytes in their order in the input, as normal_strnstr would
    // over the raw window.
    void feedUnit(FileMatcher& m, std::uint32_t u) const {
        switch (enc) {
        case Enc::Utf16LE:
            m.byte(static_cast<unsigned char>(u & 0xFF));
            m.byte(static_cast<unsigned char>(u >> 8));
            break;
        case Enc::Utf16BE:
            m.byte(static_cast<unsigned char>(u >> 8));
            m.byte(static_cast<unsigned char>(u & 0xFF));
            break;
        default: m.byte(static_cast<unsigned char>(u));
        }
    }

    // A character of the sentinel plane written by the document gets the
    // escape sentinel in front, so the unmapper leaves it alone.
    bool startsPlane16(std::uint32_t u) const {
        // In UTF-8, lead byte F4 starts U+100000 to U+10FFFF; in UTF-16, high surrogates DBC0 to
        // DBFF start that range (0x100000 gives DBC0). Single-byte text never starts one.
        if (enc == Enc::Bytes) return !singleByte && u == 0xF4;
        return u >= 0xDBC0 && u <= 0xDBFF;
    }
    // Writes the escape sentinel (kSentinelBase + 0) as raw units: F4 8F BC 80 in UTF-8, or DBFF
    // DF00 in UTF-16.
    void rawEscape() {
        std::uint32_t units[4];
        int n = 0;
        if (enc == Enc::Bytes) {
            units[0] = 0xF4, units[1] = 0x8F, units[2] = 0xBC, units[3] = 0x80;
            n = 4;
        } else {
            units[0] = 0xDBFF, units[1] = 0xDF00;
            n = 2;
        }
        for (int i = 0; i < n; ++i) raw(units[i]);
    }
    // The path for character data and value units. into is set only for entity values, whose items
    // later feed the twins.
    void data(std::uint32_t u, std::vector<Item>* into = nullptr) {
        if (startsPlane16(u)) rawEscape();
        pass(u);
        if (into) into->push_back({u, true});
    }

    // ---- encoding
    void setProtocol(const char* name) {
        // A null name becomes empty, which later lets the XML declaration decide singleByte.
        protocol = name ? name : "";
        singleByte = equalsIgnoreCase(protocol, "ISO-8859-1") || equalsIgnoreCase(protocol, "US-ASCII");
    }

    // As expat starts: a byte-order mark or a zero byte in the first two
    // overrules the encoding given to the parser; then that encoding; then
    // UTF-8 or a single-byte encoding named by the declaration.
    void decide() {
        // A missing byte reads as 1, which matches no test. For example, "<\0" gives Utf16LE,
        // "\0<" gives Utf16BE, and EF BB clears singleByte even if a single-byte name was given.
        bool two = head.size() > 1;
        unsigned char b0 = head.size() > 0 ? head[0] : 1, b1 = two ? head[1] : 1;
        if (b0 == 0xFE && b1 == 0xFF) enc = Enc::Utf16BE;
        else if (b0 == 0xFF && b1 == 0xFE) enc = Enc::Utf16LE;
        else if (b0 == 0 && two) enc = Enc::Utf16BE;
        else if (b1 == 0 && two) enc = Enc::Utf16LE;
        else if (b0 == 0xEF && b1 == 0xBB) enc = Enc::Bytes, singleByte = false;
        else if (equalsIgnoreCase(protocol, "UTF-16LE")) enc = Enc::Utf16LE;
        else if (equalsIgnoreCase(protocol, "UTF-16BE") || equalsIgnoreCase(protocol, "UTF-16")) enc = Enc::Utf16BE;
        else enc = Enc::Bytes;
    }

    // Acts only when decl starts with "xml" and white space, and only when no encoding was given.
    // For encoding='US-ASCII', the text between the quotes sets singleByte; a missing closing
    // quote leaves it unchanged.
    void declaration() {
        // decl holds the processing instruction after "<?".
        if (decl.compare(0, 3, "xml") != 0 || decl.size() < 4 || !isSpace(static_cast<unsigned char>(decl[3])))
            return;
        std::size_t p = decl.find("encoding");
        if (p == std::string::npos) return;
        p += 8;
        while (p < decl.size() && (isSpace(static_cast<unsigned char>(decl[p])) || decl[p] == '=')) ++p;
        if (p >= decl.size()) return;
        char q = decl[p];
        std::size_t e = decl.find(q, p + 1);
        if (e == std::string::npos) return;
        std::string name = decl.substr(p + 1, e - p - 1);
        if (protocol.empty())
            singleByte = equalsIgnoreCase(name, "ISO-8859-1") || equalsIgnoreCase(name, "US-ASCII");
    }

    // ---- the lexer
    bool inTag() const { return st == S_TAG || st == S_ATT_NAME || st == S_ATT_EQ || st == S_ATT_VALUE; }

    // In a dead document units only pass. The scan is fed before dispatch, and scanPending is
    // promoted after it, so the unit that armed the scan is not fed.
    void unit(std::uint32_t u) {
        if (st == S_DEAD) {
            pass(u);
            return;
        }
        if (scanActive && inTag()) feedUnit(scan, u);
        dispatch(u);
        if (scanPending) {
            scanPending = false;
            scanActive = true;
        }
    }

    void dead(std::uint32_t u) {
        st = S_DEAD;
        pass(u);
    }

    void openTag() {
        st = S_TAG_NAME;
        firstAttSeen = false;
        scanActive = false;
        scanPending = false;
        scan.reset();
    }
    // Outside a fragment, closing at depth 0 ends the root and moves to the epilog. A fragment
    // stays in content, since its text may close and open elements at any depth.
    void closeElement() {
        if (depth == 0 && !fragment) {
            epilog = true;
            st = S_TOP;
        } else {
            st = S_CONTENT;
        }
    }

    // "-->" and "]]>": two or more marks, then '>'.
    static bool closes(std::uint32_t u, std::uint32_t mark, int& count) {
        // Counts consecutive marks; '>' closes after two or more, so "--->" closes, while any
        // other unit resets the count ("-x->" does not close).
        if (u == mark) {
            ++count;
            return false;
        }
        bool end = u == '>' && count >= 2;
        count = 0;
        return end;
    }

    // A pending reference takes every unit until it completes or breaks.
    void dispatch(std::uint32_t u) {
        if (refOn) {
            refUnit(u);
            return;
        }
        switch (st) {
        case S_TOP:
            // Only a '<' seen while atStart starts capturing the declaration. Byte-order-mark
            // units pass only before anything else; a UTF-8 mark arrives as three byte units.
            if (u == '<') {
                capture = atStart;
                st = S_LT_TOP;
            } else if (atStart && (u == 0xFEFF || (enc == Enc::Bytes && (u == 0xEF || u == 0xBB || u == 0xBF)))) {
                // a byte-order mark may stand before the declaration
            } else if (isSpace(u)) {
                atStart = false;
            } else {
                return dead(u);  // text or a literal outside the root is expat's error
            }
            pass(u);
            return;
        case S_LT_TOP:
            atStart = false;
            if (u == '?') {
                st = S_PI, ret = S_TOP, question = false;
                decl.clear();
            } else if (u == '!') {
                st = S_BANG, bangAt = Where::Outside, keyword.clear();
                capture = false;
            } else if (isNameStart(u) && !epilog) {
                capture = false;
                openTag();
            } else {
                return dead(u);
            }
            pass(u);
            return;
        case S_BANG: bang(u); return;
        case S_COMMENT:
            if (closes(u, '-', dashes)) st = ret;
            pass(u);
            return;
        case S_PI:
            // Non-ASCII characters are stored as 0x80, so they cannot form part of an encoding
            // name.
            if (capture && decl.size() < 256) decl += u < 0x80 ? static_cast<char>(u) : '\x80';
            // A processing instruction ends only at '>' right after '?'; question is updated after
            // this test.
            if (u == '>' && question) {
                st = ret;
                if (capture) declaration();
                capture = false;
            }
            question = u == '?';
            pass(u);
            return;
        case S_DOCTYPE:
            // A quoted literal is skipped, so '[' or '>' inside a system literal does not end the
            // DOCTYPE.
            if (u == '"' || u == '\'') st = S_DOCTYPE_LIT, quote = u;
            else if (u == '[') st = S_SUBSET;
            else if (u == '>') st = S_TOP;
            pass(u);
            return;
        case S_DOCTYPE_LIT:
            if (u == quote) st = S_DOCTYPE;
            pass(u);
            return;
        case S_SUBSET:
            if (u == '<') st = S_SUBSET_LT;
            else if (u == '%') st = S_PEREF;
            else if (u == ']') st = S_AFTER_SUBSET;
            else if (!isSpace(u)) return dead(u);  // a literal or text here is expat's error
            pass(u);
            return;
        // Everything up to ';' passes; the parameter reference is not read.
        case S_PEREF:
            if (u == ';') st = S_SUBSET;
            pass(u);
            return;
        case S_SUBSET_LT:
            if (u == '?') st = S_PI, ret = S_SUBSET, question = false;
            else if (u == '!') st = S_BANG, bangAt = Where::Subset, keyword.clear();
            else return dead(u);
            pass(u);
            return;
        case S_AFTER_SUBSET:
            if (u == '>') st = S_TOP;
            else if (!isSpace(u)) return dead(u);
            pass(u);
            return;
        case S_DECL:
            // In ATTLIST, quoted defaults get the value rules with a fresh run; other literals
            // pass unchanged.
            if (u == '"' || u == '\'') {
                quote = u;
                if (attlist) {
                    st = S_ATTLIST_VALUE;
                    run.reset();
                } else {
                    st = S_DECL_LIT;
                }
            } else if (u == '>') {
                st = S_SUBSET;
            }
            pass(u);
            return;
        case S_DECL_LIT:
            if (u == quote) st = S_DECL;
            pass(u);
            return;
        case S_ATTLIST_VALUE: value(u, Ctx::Default); return;
        case S_ENT_HEAD:
            // "<!ENTITY" S ["%" S] name: anything else is expat's error,
            // and nothing may be written into it.
            if (isSpace(u)) {
                entGap = true;
            } else if (u == '%' && entGap && !entParam) {
                entParam = true;
                entGap = false;
            } else if (isNameStart(u) && entGap) {
                entName.assign(1, u);
                st = S_ENT_NAME;
                // The document's own general entities are never referenced
                // (their twins are); a prefix keeps their names apart from
                // the twins'.
                if (!entParam) ascii(kOwnPrefix);
            } else {
                return dead(u);
            }
            pass(u);
            return;
        case S_ENT_NAME:
            if (isNameChar(u)) entName.push_back(u);
            else if (isSpace(u)) st = S_ENT_AFTER_NAME;
            else return dead(u);
            pass(u);
            return;
        case S_ENT_AFTER_NAME:
            // A quote means an internal value; anything else starts the external tail (such as
            // "SYSTEM"), which is recorded for the twins.
            if (u == '"' || u == '\'') {
                st = S_ENT_VALUE, quote = u, entInternal = true;
                run.reset();
                items.clear();
                lastRawCR = false;
            } else if (!isSpace(u)) {
                st = S_ENT_TAIL, entInternal = false;
                entTail.assign(1, u);
            }
            pass(u);
            return;
        case S_ENT_VALUE: value(u, Ctx::Entity); return;
        case S_ENT_TAIL:
            // The twins go after this '>', so they sit on the same line as the declaration.
            // Literals in the tail are tracked so a '>' inside one does not end it.
            if (u == '>') {
                pass(u);
                twin();
                st = S_SUBSET;
                return;
            }
            if (!entInternal) entTail.push_back(u);
            if (u == '"' || u == '\'') st = S_ENT_TAIL_LIT, quote = u;
            pass(u);
            return;
        case S_ENT_TAIL_LIT:
            if (!entInternal) entTail.push_back(u);
            if (u == quote) st = S_ENT_TAIL;
            pass(u);
            return;
        case S_CONTENT:
            if (u == '<') {
                st = S_LT_CONTENT;
                pass(u);
            } else if (u == '&') {
                startRef(Ctx::Content, false, false);
            } else {
                data(u);
            }
            return;
        case S_LT_CONTENT:
            if (u == '/') st = S_END_TAG;
            else if (u == '?') st = S_PI, ret = S_CONTENT, question = false;
            else if (u == '!') st = S_BANG, bangAt = Where::Content, keyword.clear();
            else if (isNameStart(u)) openTag();
            else return dead(u);
            pass(u);
            return;
        case S_CDATA:
            // Marked sections go through data(), so sentinel-plane characters get their escape;
            // '&' here starts no reference.
            if (closes(u, ']', brackets)) st = S_CONTENT;
            data(u);
            return;
        case S_END_TAG:
            // Units before '>' are ignored; the name is not checked against the open element.
            if (u == '>') {
                if (depth > 0) --depth;
                closeElement();
            }
            pass(u);
            return;
        case S_TAG_NAME:
            if (isSpace(u)) st = S_TAG;
            else if (u == '>') ++depth, st = S_CONTENT;
            else if (u == '/') st = S_EMPTY_CLOSE;
            else if (!isNameChar(u)) return dead(u);
            pass(u);
            return;
        case S_TAG:
            if (isNameStart(u)) {
                st = S_ATT_NAME;
                // Only the first attribute name of a tag arms the scan.
                if (!firstAttSeen) firstAttSeen = true, scanPending = true;
            } else if (u == '>') {
                ++depth, st = S_CONTENT;
            } else if (u == '/') {
                st = S_EMPTY_CLOSE;
            } else if (!isSpace(u)) {
                return dead(u);
            }
            pass(u);
            return;
        case S_ATT_NAME:
            if (isSpace(u) || u == '=') st = S_ATT_EQ;
            else if (!isNameChar(u)) return dead(u);
            pass(u);
            return;
        case S_ATT_EQ:
            if (u == '"' || u == '\'') {
                st = S_ATT_VALUE, quote = u;
                run.reset();
            } else if (!isSpace(u) && u != '=') {
                return dead(u);
            }
            pass(u);
            return;
        case S_ATT_VALUE: value(u, Ctx::Attribute); return;
        case S_EMPTY_CLOSE:
            if (u != '>') return dead(u);
            closeElement();
            pass(u);
            return;
        case S_DEAD: pass(u); return;
        }
    }

    // Collects the keyword one unit at a time and checks it against the words allowed where "<!"
    // stands. For example, in content "<![CDATA[" matches on its last '['. "<!DOCTYPE" in content
    // goes dead at 'D', since no word starts with "D" there.
    void bang(std::uint32_t u) {
        keyword += u < 0x80 ? static_cast<char>(u) : '\x80';
        pass(u);
        static const char* const outside[] = {"--", "DOCTYPE"};
        static const char* const inContent[] = {"--", "[CDATA["};
        static const char* const inSubset[] = {"--", "ENTITY", "ATTLIST", "ELEMENT", "NOTATION"};
        const char* const* words = outside;
        int n = 2;
        if (bangAt == Where::Content) words = inContent;
        if (bangAt == Where::Subset) words = inSubset, n = 5;
        bool prefix = false;
        for (int i = 0; i < n; ++i) {
            if (keyword == words[i]) return keywordDone(keyword);
            if (std::strncmp(words[i], keyword.c_str(), keyword.size()) == 0) prefix = true;
        }
        if (!prefix) st = S_DEAD;
    }

    void keywordDone(const std::string& word) {
        if (word == "--") {
            st = S_COMMENT, dashes = 0;
            // A comment returns to the place where its "<!" stood.
            ret = bangAt == Where::Content ? S_CONTENT : bangAt == Where::Subset ? S_SUBSET : S_TOP;
        } else if (word == "DOCTYPE") {
            st = S_DOCTYPE;
        } else if (word == "[CDATA[") {
            st = S_CDATA, brackets = 0;
        } else if (word == "ENTITY") {
            st = S_ENT_HEAD, entParam = false, entGap = false;
            entName.clear();
        } else {
            st = S_DECL, attlist = word == "ATTLIST";
        }
    }

    // ---- values: attribute values, ATTLIST defaults, entity values
    void value(std::uint32_t u, Ctx ctx) {
        // The closing quote chooses the next state by context; the other quote character is
        // ordinary data.
        std::vector<Item>* into = ctx == Ctx::Entity ? &items : nullptr;
        if (u == quote) {
            st = ctx == Ctx::Attribute ? S_TAG : ctx == Ctx::Default ? S_DECL : S_ENT_TAIL;
            pass(u);
            return;
        }
        if (u == '&') {
            if (ctx == Ctx::Entity) {
                startRef(ctx, run.found, false);
            } else if (run.found) {
                ascii("&amp;");  // rule 1: kept as data, the run goes on
            } else {
                startRef(ctx, false, ctx == Ctx::Attribute && scan.found);
            }
            return;
        }
        if (ctx == Ctx::Entity) {
            // Both units pass unchanged, but CR LF, a lone CR and a lone LF each add one '\n'
            // item. For example, "\r\n" gives one item and "\r\r" gives two.
            if (u == '\r' || u == '\n') {
                run.reset();
                bool pair = u == '\n' && lastRawCR;
                lastRawCR = u == '\r';
                pass(u);
                if (!pair) items.push_back({'\n', true});
                return;
            }
            lastRawCR = false;
            // In entity values, '%' ends the run, while space and tab do not; elsewhere any white
            // space ends it.
            if (u == '%') run.reset();
            else feedUnit(run, u);
            data(u, into);
            return;
        }
        if (isSpace(u)) run.reset();
        else feedUnit(run, u);
        data(u);
    }

    // ---- references
    void startRef(Ctx ctx, bool kept, bool scanOk) {
        // The '&' is held with the reference until it completes or breaks; scanOk is recorded now,
        // before later units can change scan.
        refOn = true;
        refCtx = ctx;
        refKept = kept;
        refScanOk = scanOk;
        refShape = 0;
        ref.clear();
    }

    // On a break, what was collected is written and the breaking unit is dispatched again. "&a<"
    // writes "&a" and then reads '<' as markup, and "&&" starts a new reference.
    void refUnit(std::uint32_t u) {
        int next = refStep(refShape, u);
        if (next >= 0 && next != kRefComplete) {
            refShape = next;
            ref.push_back(u);
            return;
        }
        refOn = false;
        if (next == kRefComplete) {
            completeRef();
        } else {
            malformedRef();
            dispatch(u);
        }
    }

    // Non-ASCII units become 0x80, so the length stays ref.size() while no table name can match.
    std::string refAscii() const {
        std::string s;
        for (std::uint32_t u : ref) s += u < 0x80 ? static_cast<char>(u) : '\x80';
        return s;
    }
    // ref holds "#65" or "#x41"; both give 65. (c | 0x20) folds 'F' to 'f', which gives 15. The
    // loop returns 0x110000 as soon as the value passes 0x10FFFF.
    std::uint32_t charNumber() const {
        std::string s = refAscii();
        bool hex = s.size() > 1 && s[1] == 'x';
        std::uint32_t n = 0;
        for (std::size_t i = hex ? 2 : 1; i < s.size(); ++i) {
            int d = isDigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10;
            n = n * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (n > 0x10FFFF) return 0x110000;
        }
        return n;
    }
    // Re-encodes the reference as read, with its '&' and ';'.
    void refText() {
        raw('&');
        for (std::uint32_t u : ref) raw(u);
        raw(';');
    }
    void itemsText() {
        items.push_back({'&', true});
        for (std::uint32_t u : ref) items.push_back({u, true});
        items.push_back({';', true});
    }

    void completeRef() {
        // ref is never empty here, because shape 0 cannot complete.
        bool isChar = ref[0] == '#';
        int row = isChar ? -1 : FindNamedEntity(refAscii().c_str(), ref.size());
        std::uint32_t n = isChar ? charNumber() : 0;
        if (refCtx == Ctx::Entity) {
            // Stored as written (a kept ampersand as data); the twins read the
            // text again where the entity is used.
            if (refKept) {
                ascii("&#38;");
                for (std::uint32_t u : ref) raw(u);
                raw(';');
                itemsText();
                for (std::uint32_t u : ref) feedUnit(run, u);
                feedUnit(run, ';');
                return;
            }
            refText();
            // A valid character reference becomes one decoded item; anything else stays as text
            // for the twins to read again.
            if (isChar && n <= 0x10FFFF) items.push_back({n, false});
            else itemsText();
            run.reset();
            return;
        }
        // "&lt;" and the other first five rows pass unchanged. Later rows become a sentinel of
        // their byte. A plane-16 character reference gets the escape in front, so "&#x100000;"
        // becomes "&#x10FF00;&#x100000;". Other names become "&_C.foo;" in content and "&_A.foo;"
        // in values.
        if (row >= kFirstOwnRow) {
            sentinel(static_cast<unsigned char>(pdEnts[row].value));
        } else if (isChar) {
            if (n >= 0x100000 && n <= 0x10FFFF) sentinel(0);
            refText();
        } else if (row >= 0) {
            refText();
        } else {
            // A general entity is read through the twin of the place of use.
            ascii("&");
            ascii(refCtx == Ctx::Content ? kContentPrefix : kTwinPrefix);
            for (std::uint32_t u : ref) raw(u);
            raw(';');
        }
        run.reset();
    }

    // The breaking unit is not in ref, so no ';' is written. A kept ampersand in an entity value
    // stays literal data through "&#38;" and the run continues.
    void malformedRef() {
        if (refCtx == Ctx::Entity && refKept) {
            ascii("&#38;");
            items.push_back({'&', true});
            for (std::uint32_t u : ref) {
                raw(u);
                items.push_back({u, true});
                feedUnit(run, u);
            }
            return;
        }
        if (refCtx == Ctx::Attribute && refScanOk && !fragment) {
            // Accepted by the start-tag scan, rejected when the value is
            // normalised: expat fails on the marker there with code 14.
            // (Inside an entity's text expat gives no offset to tell a
            // marker by, so the ampersand stays and fails the scan with 4.)
            markers.push_back(offset());
            ascii("&#0;");
        } else {
            raw('&');
        }
        for (std::uint32_t u : ref) raw(u);
        if (refCtx == Ctx::Entity) {
            items.push_back({'&', true});
            for (std::uint32_t u : ref) items.push_back({u, true});
        }
        run.reset();
    }

    // ---- the twins of a general entity
    // Code points of a stretch of the document's units.
    std::u32string codePoints(const std::vector<std::uint32_t>& units) const {
        // UTF-16 surrogate pairs and UTF-8 sequences are decoded, and single-byte units are taken
        // as code points. For example, C3 A9 keeps 0x03 under the mask 0x1F and then adds 0x29,
        // which gives 0xE9. A sequence cut short at the end keeps the bits it has.
        std::u32string cps;
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t u = units[i];
            if (enc != Enc::Bytes) {
                if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
                }
            } else if (!singleByte && u >= 0xC0) {
                int n = Utf8Length(static_cast<unsigned char>(u));
                u &= 0x3Fu >> (n - 1);
                for (int k = 1; k < n && i + 1 < units.size(); ++k) u = u << 6 | (units[++i] & 0x3F);
            }
            cps += static_cast<char32_t>(u);
        }
        return cps;
    }

    // After the declaration's '>', on the same line: "_A.<name>" holds the
    // text as the attribute rules read it, "_C.<name>" as content reads it.
    // External and unparsed entities get copies of their declaration, so
    // expat's codes for them (15, 16) still arise.
    void twin() {
        // Parameter entities get no twins, and neither do names found in the table, since those
        // are resolved from the table.
        if (entParam || entName.empty()) return;
        std::string name;
        for (std::uint32_t u : entName) name += u < 0x80 ? static_cast<char>(u) : '\x80';
        if (FindNamedEntity(name.c_str(), name.size()) >= 0) return;  // the table holds
        // Example: <!ENTITY x "v"> becomes <!ENTITY _O.x "v"> <!ENTITY _A.x "v"> <!ENTITY _C.x
        // "v">. For an external entity, white space in the tail becomes spaces, so each twin stays
        // on one line.
        for (const char* prefix : {kTwinPrefix, kContentPrefix}) {
            ascii(" <!ENTITY ");
            ascii(prefix);
            for (std::uint32_t u : entName) raw(u);
            ascii(" ");
            if (entInternal) {
                ascii("\"");
                if (prefix == kTwinPrefix) attributeTwin();
                else contentTwin();
                ascii("\"");
            } else {
                for (std::uint32_t u : entTail) raw(isSpace(u) ? ' ' : u);
            }
            ascii(">");
        }
    }

    // Writes a decimal reference, such as 60 for '<'; plane-16 code points get the escape sentinel
    // in front.
    void codePoint(std::uint32_t cp) {
        char buf[16];
        if (cp >= 0x100000) sentinel(0);
        std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(cp));
        ascii(buf);
    }

    // The replacement text as the attribute-value rules read it, written as
    // an entity value whose replacement text expat reads in an attribute
    // value to the same result.
    void attributeTwin() {
        // m plays the role of the run over the replacement text; breaking units, white space and
        // completed references reset it.
        FileMatcher m;
        std::size_t i = 0;
        while (i < items.size()) {
            const Item it = items[i];
            std::uint32_t c = it.cp;
            bool ascii7 = c < 0x80;
            if (ascii7 && c == '&') {
                if (m.found) {
                    ascii("&amp;");  // rule 1 again, on the replacement text
                    ++i;
                    continue;
                }
                std::size_t j = i + 1;
                int shape = 0;
                for (; j < items.size(); ++j) {
                    // Decoded non-ASCII items are seen as 0x80, so they never pass for name or
                    // digit characters.
                    std::uint32_t v = items[j].raw || items[j].cp < 0x80 ? items[j].cp : 0x80;
                    int next = refStep(shape, v);
                    if (next < 0 || next == kRefComplete) break;
                    shape = next;
                }
                if (j >= items.size() || items[j].cp != ';' || shape == 0 || shape == 2 || shape == 4) {
                    ascii("&#38;");  // a lone ampersand: expat rejects it where used
                    ++i;
                    continue;
                }
                // A complete character reference has at least '#' and one digit, so items[i + 2]
                // exists.
                if (items[i + 1].cp == '#') {
                    std::uint32_t n = 0;
                    bool hex = items[i + 2].cp == 'x';
                    for (std::size_t k = i + (hex ? 3 : 2); k < j && n <= 0x10FFFF; ++k) {
                        std::uint32_t d = items[k].cp;
                        n = n * (hex ? 16 : 10) + (isDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
                    }
                    if (n >= 0x100000 && n <= 0x10FFFF) sentinel(0);
                    // The reference is stored as "&#38;#...;", so expat expands it where the
                    // entity is used.
                    ascii("&#38;");
                    for (std::size_t k = i + 1; k <= j; ++k) raw(items[k].cp);
                } else {
                    std::string name;
                    for (std::size_t k = i + 1; k < j; ++k)
                        name += items[k].cp < 0x80 ? static_cast<char>(items[k].cp) : '\x80';
                    int row = FindNamedEntity(name.c_str(), name.size());
                    if (row >= kFirstOwnRow) {
                        sentinel(static_cast<unsigned char>(pdEnts[row].value));
                    } else {
                        // Stored as written, so expat checks the name where
                        // the entity is used, as it would the document's.
                        ascii("&#38;");
                        // Every name except the five XML ones is sent to the "_A." twin; non-ASCII
                        // characters are written as character references.
                        if (row < 0) ascii(kTwinPrefix);
                        std::u32string cps;
                        std::vector<std::uint32_t> rawRun;
                        for (std::size_t k = i + 1; k < j; ++k) {
                            if (items[k].raw) {
                                rawRun.push_back(items[k].cp);
                                continue;
                            }
                            cps += codePoints(rawRun);
                            rawRun.clear();
                            cps += static_cast<char32_t>(items[k].cp);
                        }
                        cps += codePoints(rawRun);
                        for (char32_t cp : cps) {
                            if (cp < 0x80) raw(cp);
                            else codePoint(cp);
                        }
                        ascii(";");
                    }
                }
                m.reset();
                i = j + 1;
                continue;
            }
            ++i;
            // Other characters: white space becomes a space, and '<', '%' and '"' become character
            // references. ASCII, and raw units (with the plane-16 escape), are written as they
            // are; decoded non-ASCII characters become references. Only ASCII is fed to m as
            // itself.
            if (ascii7 && isSpace(c)) {
                raw(' ');  // white space becomes a space in attribute values
                m.reset();
            } else if (ascii7 && (c == '<' || c == '%' || c == '"')) {
                codePoint(c);
                m.reset();
            } else if (ascii7) {
                raw(c);
                m.byte(static_cast<unsigned char>(c));
            } else if (it.raw) {
                if (startsPlane16(c)) rawEscape();
                raw(c);
                m.byte(0x80);
            } else {
                codePoint(c);
                m.byte(0x80);
            }
        }
    }

    // The replacement text read as content: a lexer of its own rewrites it
    // as a fragment of UTF-8 content (markup inside follows the rules too),
    // and the result is written as an entity value holding it exactly.
    void contentTwin() {
        // The replacement text is decoded to code points and fed as UTF-8 bytes to a sub-lexer in
        // content mode, which rewrites references and markup. Its markers are discarded with it.
        std::u32string text;
        std::vector<std::uint32_t> rawRun;
        for (std::size_t i = 0; i <= items.size(); ++i) {
            if (i < items.size() && items[i].raw) {
                rawRun.push_back(items[i].cp);
                continue;
            }
            if (!rawRun.empty()) text += codePoints(rawRun);
            rawRun.clear();
            if (i < items.size()) text += static_cast<char32_t>(items[i].cp);
        }
        Lexer sub;
        sub.enc = Enc::Bytes;
        sub.st = S_CONTENT;
        sub.fragment = true;
        std::string rewritten;
        sub.out = &rewritten;
        for (char32_t cp : text) {
            unsigned char b[4];
            int n = utf8(static_cast<std::uint32_t>(cp), b);
            for (int k = 0; k < n; ++k) sub.unit(b[k]);
        }
        // Writes out a reference left open at the end of the text.
        sub.flush();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(rewritten.data());
        const unsigned char* end = p + rewritten.size();
        while (p < end) {
            std::uint32_t cp = *p;
            int n = Utf8Length(*p);
            if (n > 1) cp &= 0x3Fu >> (n - 1);
            for (int k = 1; k < n && p + k < end; ++k) cp = cp << 6 | (p[k] & 0x3F);
            p += n;
            // ASCII other than these six characters is copied; every other code point, including
            // the sentinels the sub-lexer wrote, becomes a decimal character reference.
            if (cp < 0x80 && !std::strchr("&%\"\t\n\r", static_cast<int>(cp))) {
                raw(cp);
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(cp));
                ascii(buf);
            }
        }
    }

    // b needs four bytes. For example, 0xE9 gives C3 A9 and 0x10FF00 gives F4 8F BC 80.
    static int utf8(std::uint32_t cp, unsigned char* b) {
        if (cp < 0x80) {
            b[0] = static_cast<unsigned char>(cp);
            return 1;
        }
        int n = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        for (int i = n - 1; i > 0; --i) b[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F)), cp >>= 6;
        b[0] = static_cast<unsigned char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | cp);
        return n;
    }

    // Single-byte and UTF-8 input: a stretch of plain character data, value,
    // name or blanks is kept at once; anything else is read unit by unit.
    void readBytes(const unsigned char* p, const unsigned char* end) {
        // Before each unit the fast path may claim a stretch; a stretch of zero length falls back
        // to unit() with cur set. No fast path runs while a reference is pending.
        while (p < end) {
            const unsigned char* q = p;
            if (!refOn) {
                switch (st) {
                case S_CONTENT:
                    for (;;) {
                        while (q < end && !kContentStops.stop[*q]) ++q;
                        // In single-byte input 0xF4 is ordinary data, so the stretch continues
                        // past it.
                        if (q == end || *q != 0xF4 || !singleByte) break;
                        ++q;
                    }
                    break;
                case S_ATT_VALUE:
                    for (;;) {
                        const unsigned char* stretch = q;
                        while (q < end && !kValueStops.stop[*q]) ++q;
                        // scan and run are fed the stretch just as unit() would feed them, so both
                        // paths see the same bytes.
                        if (scanActive) scan.bytes(stretch, q);
                        run.bytes(stretch, q);
                        if (q == end) break;
                        unsigned char c = *q;
                        // In a value, white space resets the run and the other quote character is
                        // data; both stay in the stretch. '&', '<' and the closing quote end it.
                        if (isSpace(c)) run.reset();
                        else if ((c == '"' || c == '\'') && c != quote) run.byte(c);
                        else if (c == 0xF4 && singleByte) run.byte(c);
                        else break;
                        if (scanActive) scan.byte(c);
                        ++q;
                    }
                    break;
                case S_TAG_NAME:
                    while (q < end && *q < 0x80 && isNameChar(*q)) ++q;
                    break;
                case S_ATT_NAME:
                    while (q < end && *q < 0x80 && isNameChar(*q)) {
                        if (scanActive) scan.byte(*q);
                        ++q;
                    }
                    break;
                case S_TAG:
                    while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) {
                        if (scanActive) scan.byte(*q);
                        ++q;
                    }
                    break;
                case S_END_TAG:
                    while (q < end && *q != '>') ++q;
                    break;
                default: break;
                }
            }
            if (q > p) {
                keep(p, q);
                p = q;
                continue;
            }
            cur = p;
            unit(*p);
            ++p;
        }
    }

    void flush() {
        // At the end of input, an unfinished reference is written as read.
        if (refOn) {
            refOn = false;
            raw('&');
            for (std::uint32_t u : ref) raw(u);
        }
    }
};

Rewriter::Rewriter(const char* encoding) : lexer_(new Lexer) { lexer_->setProtocol(encoding); }

Rewriter::~Rewriter() { delete lexer_; }

// The encoding itself is decided only once; after that only the single-byte choice can change.
void Rewriter::SetEncoding(const char* encoding) { lexer_->setProtocol(encoding); }

int Rewriter::ErrorCode(int parserCode, std::int64_t offset) const {
    // Code 14 at the offset of a "&#0;" marker becomes 4; other codes and offsets pass unchanged.
    // offset must be a position in the rewritten stream.
    const int kBadCharRef = 14, kInvalidToken = 4;
    if (parserCode == kBadCharRef && std::binary_search(lexer_->markers.begin(), lexer_->markers.end(), offset))
        return kInvalidToken;
    return parserCode;
}

void Rewriter::Rewrite(const char* data, std::size_t len, bool final, std::string& out) {
    // Appends to out without clearing it; the bytes before start belong to the caller.
    Lexer& x = *lexer_;
    x.out = &out;
    x.start = out.size();
    // The carried carriage return was counted when it was written.
    out += x.carry;
    // The carried carriage return was counted in emitted already, so base steps back over it. For
    // example, piece one "a\r" leaves emitted 2; piece two has base 1, and the carriage return is
    // again at offset 1.
    x.base = x.emitted - static_cast<std::int64_t>(x.carry.size());
    x.carry.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + len;

    if (x.enc == Enc::Unknown) {
        // The first two bytes tell the encoding.
        while (p < end && x.head.size() < 2) x.head.push_back(*p++);
        // With fewer than two bytes and more to come, nothing is decided or written yet.
        if (x.head.size() < 2 && !final) {
            x.emitted = x.base + static_cast<std::int64_t>(out.size() - x.start);
            x.out = nullptr;
            return;
        }
        x.decide();
        std::vector<unsigned char> head;
        head.swap(x.head);
        // The held bytes are replayed as units. In UTF-16 one leftover byte waits in odd; empty
        // input decides Bytes.
        if (x.enc == Enc::Bytes) {
            for (unsigned char b : head) x.unit(b);
        } else if (head.size() == 2) {
            x.unit(x.enc == Enc::Utf16LE ? head[0] | head[1] << 8 : head[0] << 8 | head[1]);
        } else {
            x.odd = head.empty() ? -1 : head[0];
        }
    }
    if (x.enc == Enc::Bytes) {
        // Once dead, the rest of the input is copied whole.
        if (x.st == S_DEAD) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        } else {
            x.readBytes(p, end);
            x.flushKept();
            // These pointers point into the caller's data, which is valid only during this call.
            x.cur = x.keepFrom = x.keptEnd = nullptr;
        }
    } else {
        for (; p < end; ++p) {
            // UTF-16 bytes are paired across pieces through odd.
            if (x.odd < 0) {
                x.odd = *p;
                continue;
            }
            std::uint32_t u = x.enc == Enc::Utf16LE ? static_cast<std::uint32_t>(x.odd | *p << 8)
                                                    : static_cast<std::uint32_t>(x.odd << 8 | *p);
            x.odd = -1;
            x.unit(u);
        }
    }
    if (final) {
        x.flush();
        // A lone final byte of UTF-16 input is written as it is.
        if (x.odd >= 0) out += static_cast<char>(x.odd);
        x.odd = -1;
    } else {
        // expat counts a carriage return that ends a piece apart from the
        // line feed after it in some places; it waits for the next piece.
        std::string cr;
        // The carriage return in the document's encoding, such as 0D 00 in UTF-16LE; one ending
        // this call's output is held back.
        x.rawTo(cr, '\r');
        if (out.size() - x.start >= cr.size() && out.compare(out.size() - cr.size(), cr.size(), cr) == 0) {
            x.carry = cr;
            out.resize(out.size() - cr.size());
        }
    }
    // Counts the carry, which is written at the start of the next call.
    x.emitted = x.base + static_cast<std::int64_t>(out.size() - x.start + x.carry.size());
    x.out = nullptr;
}

// ---- output side

int Utf8Length(unsigned char lead) {
    // Gives the length of the sequence from its lead byte; continuation bytes and other bytes
    // below 0xC0 count 1.
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

int SentinelAt(const unsigned char* s, const unsigned char* end, int* byte) {
    // Matches F4 8F BC..BF xx (U+10FF00 to U+10FFFF) and takes the low eight bits. For example, F4
    // 8F BE 81 gives 2 shifted left by 6, OR 1, which is 129; four bytes must remain.
    if (end - s < 4 || s[0] != 0xF4 || s[1] != 0x8F || s[2] < 0xBC || s[2] > 0xBF) return 0;
    *byte = (s[2] & 3) << 6 | (s[3] & 0x3F);
    return 4;
}

// Reads up to the NUL. A sentinel with a non-zero byte becomes that byte. The escape (byte 0) is
// dropped and the whole next UTF-8 character is copied, so the document's own plane-16 characters
// survive.
std::string Unmapper::mapValue(const char* v) {
    std::string r;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v);
    const unsigned char* end = p + std::strlen(v);
    while (p < end) {
        int byte = 0;
        int n = *p == 0xF4 ? SentinelAt(p, end, &byte) : 0;
        if (n == 0) {
            r += static_cast<char>(*p++);
            continue;
        }
        p += n;
        if (byte != 0) {
            r += static_cast<char>(byte);
            continue;
        }
        int k = p < end ? Utf8Length(*p) : 0;
        for (int i = 0; i < k && p < end; ++i) r += static_cast<char>(*p++);
    }
    return r;
}

const char** Unmapper::Attributes(const char** atts) {
    bool any = false;
    // Returns atts unchanged unless some value holds byte 0xF4.
    for (int i = 0; atts[i] && !any; i += 2) any = std::strchr(atts[i + 1], '\xF4') != nullptr;
    if (!any) return atts;
    // The result is rebuilt in members, so it stays valid only until the next call. Names still
    // point into atts.
    values_.clear();
    atts_.clear();
    int n = 0;
    while (atts[n]) n += 2;
    values_.reserve(static_cast<std::size_t>(n / 2));
    for (int i = 0; i < n; i += 2) values_.push_back(mapValue(atts[i + 1]));
    // Pointers are taken only after every value is stored, so growth of values_ cannot move them.
    for (int i = 0; i < n; i += 2) {
        atts_.push_back(atts[i]);
        atts_.push_back(values_[static_cast<std::size_t>(i / 2)].c_str());
    }
    atts_.push_back(nullptr);
    return atts_.data();
}

bool Unmapper::Plain(const char* s, int len) const {
    // True only when no escape is pending and the text has no 0xF4 byte, so there is no sentinel
    // to map.
    return !pendingEscape_ && std::memchr(s, 0xF4, static_cast<std::size_t>(len)) == nullptr;
}

}  // namespace rules
}  // namespace sax
