// The reader's own rules (ampersands after "file://", the 102 named entities,
// the end-tag guard) as seen through sax::SAX, in every input encoding and
// whatever the cut of the pieces.
#include "SAX.h"
#include "SAX_rules.h"
#include "SAX_testing.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <expat.h>
#include <gtest/gtest.h>

namespace {

// Records start tags with their attribute values, character data and end tags
// as one text: "<r a=[v]>", "{text}", "</r>". Character data is joined, since
// expat splits it differently for different cuts.
struct Log {
    // Every event in order, with each run of character data wrapped in one pair of braces.
    std::string events;
    std::vector<std::string> texts;  // each character-data call
    // True while a run of character data is open, so consecutive text calls share one pair of
    // braces.
    bool inText = false;
    // Closes any open text run first, then writes the name and each attribute; atts is a
    // NULL-terminated list of name, value pairs.
    static void start(void* d, const char* name, const char** atts) {
        Log* l = static_cast<Log*>(d);
        l->closeText();
        l->events += "<" + std::string(name);
        for (int i = 0; atts[i]; i += 2) l->events += " " + std::string(atts[i]) + "=[" + atts[i + 1] + "]";
        l->events += ">";
    }
    static void end(void* d, const char* name) {
        Log* l = static_cast<Log*>(d);
        l->closeText();
        l->events += "</" + std::string(name) + ">";
    }
    // Opens a brace only at the start of a run; each call is also kept apart in texts, whose split
    // depends on how the input was cut.
    static void text(void* d, const char* s, int len) {
        Log* l = static_cast<Log*>(d);
        if (!l->inText) l->events += "{";
        l->inText = true;
        l->events.append(s, static_cast<std::size_t>(len));
        l->texts.emplace_back(s, static_cast<std::size_t>(len));
    }
    // Writes the closing brace once per run; both tag handlers and the callers after parsing use
    // it, so a run left at the end is closed too.
    void closeText() {
        if (inText) events += "}";
        inText = false;
    }
};

// What run and plainExpat report: events and texts as logged, the error code (0 when none), the
// line of the error, and whether Parse threw.
struct Result {
    std::string events;
    std::vector<std::string> texts;
    int code = 0;
    int line = 0;
    bool thrown = false;
};

// Feeds `doc` cut at the given offsets (ascending), the last piece final.
Result run(const std::string& doc, const std::vector<std::size_t>& cuts, const char* encoding = nullptr) {
    sax::SAX reader(encoding);
    Log log;
    reader.SetUserData(&log);
    reader.SetElementHandler(&Log::start, &Log::end);
    reader.SetCharacterDataHandler(&Log::text);
    Result r;
    std::size_t pos = 0;
    // The document size is added as the last end, so cuts {2} on a five-byte document give pieces
    // [0,2) and [2,5), with only the second marked final; a cut of 0 or of the size makes an empty
    // piece.
    std::vector<std::size_t> ends = cuts;
    ends.push_back(doc.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
        std::size_t end = ends[i];
        bool last = i + 1 == ends.size();
        try {
            // A zero return stops feeding; the code and line are read from the reader afterwards.
            if (!reader.Parse(doc.data() + pos, static_cast<int>(end - pos), last)) break;
        } catch (sax::SAX::ErrorCode c) {
            r.thrown = true;
            // A thrown code must be the invalid-token one; any other fails the test here.
            EXPECT_EQ(c, sax::SAX::ERROR_INVALID_TOKEN);
            break;
        }
        pos = end;
    }
    // Closes a text run left open when parsing stopped inside or after character data.
    log.closeText();
    r.events = log.events;
    r.texts = log.texts;
    r.code = reader.GetErrorCode();
    // The line is kept only with an error, so successful runs compare as 0 whatever the reader's
    // position.
    r.line = r.code ? reader.GetCurrentLineNumber() : 0;
    return r;
}

// Every offset from 1 to n - 1, which splits the document into n one-byte pieces; n = 3 gives {1,
// 2}, and n of 0 or 1 gives no cuts.
std::vector<std::size_t> everyByte(std::size_t n) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i) cuts.push_back(i);
    return cuts;
}

// The five forms a row can be fed in; the NoBom forms leave out the byte-order mark.
enum class Enc { Utf8, Utf16LE, Utf16BE, Utf16LENoBom, Utf16BENoBom };

// The document is written in UTF-8 and converted for the UTF-16 rows.
std::string encode(const std::string& utf8, Enc enc) {
    // UTF-8 rows pass through unchanged, so single-byte documents are never reinterpreted.
    if (enc == Enc::Utf8) return utf8;
    bool le = enc == Enc::Utf16LE || enc == Enc::Utf16LENoBom;
    std::string out;
    // Writes one 16-bit unit in the chosen byte order, low byte first for little-endian.
    auto unit = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += le ? lo : hi;
        out += le ? hi : lo;
    };
    // Only the with-BOM forms get U+FEFF in front.
    if (enc == Enc::Utf16LE || enc == Enc::Utf16BE) unit(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        // Length from the lead byte: below 0x80 one byte, 0xF0 and up four, 0xE0 and up three,
        // else two; nothing is checked, so the input is taken to be well-formed UTF-8.
        int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        if (n > 1) cp = c & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(n);
        // Code points above the basic plane become a surrogate pair; U+10000 gives 0xD800 and then
        // 0xDC00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Labels for failure messages; the with-BOM forms say so in their names.
const char* encName(Enc e) {
    switch (e) {
    case Enc::Utf8: return "UTF-8";
    case Enc::Utf16LE: return "UTF-16LE with BOM";
    case Enc::Utf16BE: return "UTF-16BE with BOM";
    case Enc::Utf16LENoBom: return "UTF-16LE";
    case Enc::Utf16BENoBom: return "UTF-16BE";
    }
    return "";
}

// One document of the table: the forms it is fed in, the expected events when code is 0, otherwise
// the expected code and line.
struct Row {
    const char* name;
    std::string doc;  // UTF-8 (or single-byte text for the declared encodings)
    std::vector<Enc> encodings;
    std::string events;  // expected when code is 0
    int code;
    int line;
};

// kAll feeds a row in all five forms, kUtf16 in the four UTF-16 forms only.
const std::vector<Enc> kUtf8 = {Enc::Utf8};
const std::vector<Enc> kAll = {Enc::Utf8, Enc::Utf16LE, Enc::Utf16BE, Enc::Utf16LENoBom,
                               Enc::Utf16BENoBom};
const std::vector<Enc> kUtf16 = {Enc::Utf16LE, Enc::Utf16BE, Enc::Utf16LENoBom, Enc::Utf16BENoBom};

std::vector<Row> Rows() {
    const std::string dtdE = "<!DOCTYPE r [<!ENTITY e \"file:///x?a=1&b=2\">]>";
    // Rows with code 0 give the full event text; error rows leave events empty, since only their
    // code and line are checked. The comments group the rows by the rule they exercise.
    return {
        // rule 1, attribute values
        {"ampersands after file:// stay", "<r a=\"file:///m/in.csv?a=1&b=2\"/>", kUtf8,
         "<r a=[file:///m/in.csv?a=1&b=2]></r>", 0, 0},
        {"a reference after file:// stays as written", "<r a=\"file:///m/a&amp;b\"/>", kUtf8,
         "<r a=[file:///m/a&amp;b]></r>", 0, 0},
        {"before the blank the standard reading", "<r a=\"x&amp;y file:///m/a&b\"/>", kUtf8,
         "<r a=[x&y file:///m/a&b]></r>", 0, 0},
        {"a blank starts a new run", "<r a=\"file:///m/a b?x=1&y=2\"/>", kUtf8, "", 4, 1},
        {"a tab starts a new run", "<r a=\"file:///m/a\tb&c\"/>", kUtf8, "", 4, 1},
        {"a line end starts a new run", "<r\na=\"file:///m/a\nb&c\"/>", kUtf8, "", 4, 3},
        {"file:/ is not enough", "<r a=\"file:/&/x\"/>", kUtf8, "", 4, 1},
        {"broken file://", "<r a=\"fi&le:///x\"/>", kUtf8, "", 4, 1},
        {"ampersand right after file://", "<r a=\"file://&x\"/>", kUtf8, "<r a=[file://&x]></r>", 0, 0},
        {"ampersand first in the run", "<r a=\"&file:///x\"/>", kUtf8, "", 4, 1},
        {"case matters", "<r a=\"FILE:///x&y\"/>", kUtf8, "", 4, 1},
        {"after a blank, references again", "<r a=\"file:///a&b c&amp;d\"/>", kUtf8,
         "<r a=[file:///a&b c&d]></r>", 0, 0},
        {"a reference ends the run", "<r a=\"file:///x&#65;&amp;&lt;y\"/>", kUtf8,
         "<r a=[file:///x&#65;&amp;&lt;y]></r>", 0, 0},
        {"a reference before file:// ends the run", "<r a=\"&lt;file:///x&y\"/>", kUtf8,
         "<r a=[<file:///x&y]></r>", 0, 0},
        {"single quotes", "<r a='file:///x&y'/>", kUtf8, "<r a=[file:///x&y]></r>", 0, 0},
        // rule 1, the start-tag scan
        {"scan accepts, normalisation rejects", "<r u=\"file:///x\" v=\"a&b\"/>", kUtf8, "", 4, 1},
        {"normalisation error on the line of the ampersand", "<r u=\"file:///x\"\n v=\"a&b\"/>", kUtf8, "",
         4, 2},
        {"a later scan error comes first", "<r u=\"file:///x\"\n v=\"a&b\"\n w=>", kUtf8, "", 4, 3},
        {"duplicate attribute comes first", "<r u=\"file:///x\" v=\"c\" v=\"a&b\"/>", kUtf8, "", 8, 1},
        {"earlier undefined entity comes first", "<r u=\"&undef;\" v=\"file:///x a&b\"/>", kUtf8, "", 11,
         1},
        {"scan window takes a well-formed reference", "<r u=\"file:///x\" v=\"a&amp;b\"/>", kUtf8,
         "<r u=[file:///x] v=[a&b]></r>", 0, 0},
        {"second element, own window", "<r u=\"file:///x\"><s v=\"a&b\"/></r>", kUtf8, "", 4, 1},
        // rule 1, character data and CDATA
        {"character data keeps the standard reading", "<r>file:///x&y</r>", kUtf8, "", 4, 1},
        {"CDATA is data", "<r><![CDATA[file:///x&y&eacute;]]></r>", kUtf8,
         "<r>{file:///x&y&eacute;}</r>", 0, 0},
        // rule 2
        {"named bytes in attribute values", "<r a=\"&eacute;&Eacute;&dash;&yuml;&nbsp;\"/>", kAll,
         "<r a=[\xE9\xC9-\xFF\xA0]></r>", 0, 0},
        {"the five of XML", "<r a=\"&lt;&gt;&amp;&quot;&apos;\">&lt;&amp;</r>", kAll,
         "<r a=[<>&\"']>{<&}</r>", 0, 0},
        {"names are case-sensitive", "<r a=\"&EACUTE;\"/>", kAll, "", 11, 1},
        {"undefined name in content", "<r>\n&foo;</r>", kAll, "", 11, 2},
        {"named bytes in content", "<r>caf&eacute; &#233;\xC3\xA9&nbsp;</r>", kAll,
         "<r>{caf\xE9 \xC3\xA9\xC3\xA9\xA0}</r>", 0, 0},
        {"the table holds over a declaration",
         "<!DOCTYPE r [<!ENTITY eacute \"e\">]><r a=\"&eacute;\">&eacute;</r>", kAll,
         "<r a=[\xE9]>{\xE9}</r>", 0, 0},
        {"characters of the sentinel plane pass",
         "<r a=\"&#x10FF09;\xF4\x8F\xBC\x80\">&#x10FF00;\xF4\x8F\xBC\x89<![CDATA[\xF4\x8F\xBC\xA9]]></r>",
         kAll, "<r a=[\xF4\x8F\xBC\x89\xF4\x8F\xBC\x80]>{\xF4\x8F\xBC\x80\xF4\x8F\xBC\x89\xF4\x8F\xBC\xA9}</r>",
         0, 0},
        // UTF-16
        {"UTF-16 keeps the standard ampersand reading", "<r a=\"file:///m/in.csv?a=1&b=2\"/>", kUtf16, "",
         4, 1},
        {"UTF-16 error line", "<r>\n<s a=\"file:///x&y\"/>\n</r>", kUtf16, "", 4, 2},
        {"UTF-16 non-Latin text", "<r a=\"\xE6\x97\xA5&eacute;\">\xE2\x82\xAC</r>", kAll,
         "<r a=[\xE6\x97\xA5\xE9]>{\xE2\x82\xAC}</r>", 0, 0},
        // entity values
        {"entity value keeps the ampersand; in an attribute unchanged", dtdE + "<r a=\"&e;\"/>", kUtf8,
         "<r a=[file:///x?a=1&b=2]></r>", 0, 0},
        {"entity value used in content is read again", dtdE + "<r>\n&e;</r>", kUtf8, "", 4, 2},
        {"entity value with a lone ampersand", "<!DOCTYPE r [\n<!ENTITY e \"a&b\">]><r/>", kUtf8, "", 4, 2},
        {"entity value runs keep blanks; attribute runs do not",
         "<!DOCTYPE r [<!ENTITY e \"file:///a b&c\">]><r a=\"&e;\"/>", kUtf8, "", 4, 1},
        {"entity value with a blank, used in content is read again",
         "<!DOCTYPE r [<!ENTITY e \"file:///a b&amp;c\">]><r a=\"&e;\">&e;</r>", kUtf8,
         "<r a=[file:///a b&c]>{file:///a b&c}</r>", 0, 0},
        {"table names inside entity values", "<!DOCTYPE r [<!ENTITY e \"caf&eacute;\">]><r a=\"&e;\">&e;</r>",
         kAll, "<r a=[caf\xE9]>{caf\xE9}</r>", 0, 0},
        {"kept reference in an entity value",
         "<!DOCTYPE r [<!ENTITY e \"file:///x&eacute;\">]><r a=\"&e;\">&e;</r>", kUtf8,
         "<r a=[file:///x&eacute;]>{file:///x\xE9}</r>", 0, 0},
        {"entity in entity in attribute",
         "<!DOCTYPE r [<!ENTITY f \"file:///q&z\"><!ENTITY e \"x &f; y\">]><r a=\"&e;\"/>", kUtf8,
         "<r a=[x file:///q&z y]></r>", 0, 0},
        {"entity text normalised in attributes",
         "<!DOCTYPE r [<!ENTITY e \"a&#9;b\nc&#37;&#34;\xC3\xA9&#233;&#x10FF09;\">]><r a=\"&e;\">&e;</r>", kAll,
         "<r a=[a b c%\"\xC3\xA9\xC3\xA9\xF4\x8F\xBC\x89]>{a\tb\nc%\"\xC3\xA9\xC3\xA9\xF4\x8F\xBC\x89}</r>", 0, 0},
        {"less-than from an entity in an attribute", "<!DOCTYPE r [<!ENTITY e \"&#60;\">]><r a=\"&e;\"/>",
         kUtf8, "", 4, 1},
        {"table name from character references, in content and attributes",
         "<!DOCTYPE r [<!ENTITY e \"&#38;eacute;&#38;#233;\">]><r a=\"&e;\">&e;</r>", kAll,
         "<r a=[\xE9\xC3\xA9]>{\xE9\xC3\xA9}</r>", 0, 0},
        {"markup inside an entity follows the rules",
         "<!DOCTYPE r [<!ENTITY e \"<s a='&#38;eacute; file:///x&#38;y'>&#38;nbsp;</s>\">"
         "<!ENTITY f \"<t>&#38;nbsp;</t>\"><!ENTITY g \"<u c='file:///z&w'/>\">]><r>&e;&f;&g;</r>",
         kUtf8, "<r><s a=[\xE9 file:///x&#38;y]>{&nbsp;}</s><t>{\xA0}</t><u c=[file:///z&w]></u></r>", 0, 0},
        // In UTF-16 the value's raw bytes never hold "file://", while the
        // stored text is read again as UTF-8.
        {"start-tag scan inside an entity",
         "<!DOCTYPE r [<!ENTITY e \"<s u='file:///x' v='a&b'/>\">]>\n<r>&e;</r>", kUtf8, "", 4, 2},
        {"UTF-16 entity value keeps the standard reading", "<!DOCTYPE r [<!ENTITY g \"file:///z&w\">]><r/>",
         kUtf16, "", 4, 1},
        {"UTF-16 markup inside an entity",
         "<!DOCTYPE r [<!ENTITY e \"<s a='&#38;eacute; file:///x&#38;y'>&#38;nbsp;</s>\">]><r>&e;</r>",
         kUtf16, "<r><s a=[\xE9 file:///x&y]>{\xA0}</s></r>", 0, 0},
        {"entity in entity in content",
         "<!DOCTYPE r [<!ENTITY f \"&eacute;&lt;\"><!ENTITY e \"x&f;&#13;y\">]><r>&e;</r>", kAll,
         "<r>{x\xE9<\ry}</r>", 0, 0},
        {"external entity in content is skipped", "<!DOCTYPE r [<!ENTITY x SYSTEM \"x.xml\">]><r>&x;</r>",
         kUtf8, "<r></r>", 0, 0},
        {"first declaration wins",
         "<!DOCTYPE r [<!ENTITY e \"one\"><!ENTITY e \"two\">]><r a=\"&e;\">&e;</r>", kUtf8,
         "<r a=[one]>{one}</r>", 0, 0},
        {"names of the document never meet the reader's own",
         "<!DOCTYPE r [<!ENTITY _A.x \"doc\"><!ENTITY _C.x \"doc2\"><!ENTITY x \"mine\">]>"
         "<r a=\"&x;\" b=\"&_A.x;\">&x;&_C.x;</r>",
         kUtf8, "<r a=[mine] b=[doc]>{minedoc2}</r>", 0, 0},
        {"recursive entity in content", "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]>\n<r>&a;</r>",
         kUtf8, "", 12, 2},
        {"recursive entity in attribute", "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r x=\"&a;\"/>",
         kUtf8, "", 12, 1},
        {"external entity in attribute", "<!DOCTYPE r [<!ENTITY x SYSTEM \"x.xml\">]><r a=\"&x;\"/>", kUtf8, "",
         16, 1},
        {"unparsed entity in attribute",
         "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY x SYSTEM \"x.bin\" NDATA n>]>\n<r a=\"&x;\"/>", kUtf8,
         "", 15, 2},
        {"undefined entity in attribute", "<!DOCTYPE r [<!ENTITY x \"1\">]><r a=\"&y;\"/>", kUtf8, "", 11, 1},
        {"ATTLIST defaults follow the attribute rules",
         "<!DOCTYPE r [<!ATTLIST r a CDATA \"file:///x&y&eacute;\" b CDATA \"&eacute;\">]><r/>", kUtf8,
         "<r a=[file:///x&y&eacute;] b=[\xE9]></r>", 0, 0},
        {"declaration keyword run into the name", "<!DOCTYPE r [<!ENTITYe \"v\">]><r/>", kUtf8, "", 2, 1},
        {"parameter entity without a blank after %", "<!DOCTYPE r [<!ENTITY %e \"v\">]><r/>", kUtf8, "", 4, 1},
        {"comments and PIs in the subset",
         "<!DOCTYPE r [<!-- & --><?p & ?><!ELEMENT r ANY><!ENTITY e 'v'>]><r a=\"&e;\"/>", kUtf8,
         "<r a=[v]></r>", 0, 0},
        // rule 3 and the end of the document
        {"end tag after the root has closed", "<r/></r>", kAll, "", 4, 1},
        {"second root element", "<r/>\n<r/>", kAll, "", 9, 2},
        {"carriage returns before the end tag after the root", "<r/>\r\n\r</r>", kAll, "", 4, 3},
        {"unclosed root", "<r>\n<s/>", kUtf8, "", 3, 2},
        {"comments, PIs and CDATA", "<?xml version=\"1.0\"?><!--x--><r><?p x?><!--&--><![CDATA[<&]]></r><!--y-->",
         kAll, "<r>{<&}</r>", 0, 0},
    };
}

// Row name plus encoding label, for failure messages.
std::string describe(const Row& row, Enc e) { return std::string(row.name) + " (" + encName(e) + ")"; }

TEST(XmlRules, TableOfDocumentsWholeAndByteByByte) {
    // Each row in each of its forms is read whole and then byte by byte.
    for (const Row& row : Rows()) {
        for (Enc e : row.encodings) {
            std::string doc = encode(row.doc, e);
            // No cuts: the whole document as one final piece.
            Result whole = run(doc, {});
            EXPECT_EQ(whole.code, row.code) << describe(row, e);
            EXPECT_FALSE(whole.thrown) << describe(row, e);
            // Events are compared only on success; an error row's partial events are not in the
            // table.
            if (row.code == 0) {
                EXPECT_EQ(whole.events, row.events) << describe(row, e);
            } else {
                EXPECT_EQ(whole.line, row.line) << describe(row, e);
            }
            // The byte-by-byte result must match the whole one rather than the table, so even the
            // events logged before an error must agree.
            Result bytes = run(doc, everyByte(doc.size()));
            EXPECT_EQ(bytes.events, whole.events) << describe(row, e);
            EXPECT_EQ(bytes.code, whole.code) << describe(row, e);
            EXPECT_EQ(bytes.line, whole.line) << describe(row, e);
        }
    }
}

// Two pieces cut at every offset: inside references, multi-byte characters,
// UTF-16 units and "file:/" + "/".
TEST(XmlRules, EveryCutIntoTwoPiecesGivesTheSameResult) {
    for (const Row& row : Rows()) {
        for (Enc e : row.encodings) {
            std::string doc = encode(row.doc, e);
            Result whole = run(doc, {});
            // cut runs from 0 up to the size inclusive, so an empty first piece and an empty final
            // piece are both tried; an ASSERT ends the whole test at the first mismatch.
            for (std::size_t cut = 0; cut <= doc.size(); ++cut) {
                Result two = run(doc, {cut});
                ASSERT_EQ(two.events, whole.events) << describe(row, e) << " cut at " << cut;
                ASSERT_EQ(two.code, whole.code) << describe(row, e) << " cut at " << cut;
                ASSERT_EQ(two.line, whole.line) << describe(row, e) << " cut at " << cut;
            }
        }
    }
}

// Plain expat, whole or byte by byte, with the codes as the reader numbers them.
Result plainExpat(const std::string& doc, bool byteByByte = false) {
    // A NULL encoding lets expat take the encoding from the document's bytes and declaration.
    XML_Parser p = XML_ParserCreate(nullptr);
    Log log;
    XML_SetUserData(p, &log);
    XML_SetElementHandler(p, &Log::start, &Log::end);
    XML_SetCharacterDataHandler(p, &Log::text);
    if (!byteByByte) {
        XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
    } else {
        for (std::size_t i = 0; i < doc.size(); ++i)
            if (!XML_Parse(p, doc.data() + i, 1, i + 1 == doc.size())) break;
        // An empty document still gets one final call, so expat reports its error.
        if (doc.empty()) XML_Parse(p, "", 0, 1);
    }
    log.closeText();
    Result r;
    r.events = log.events;
    int code = static_cast<int>(XML_GetErrorCode(p));
    // Codes up to 22 stay as expat gives them; higher ones are offset by PARSER_CODE_BASE to match
    // the reader's numbering, so expat's 23 becomes PARSER_CODE_BASE + 23.
    r.code = code > 22 ? sax::SAX::PARSER_CODE_BASE + code : code;
    r.line = code ? static_cast<int>(XML_GetCurrentLineNumber(p)) : 0;
    XML_ParserFree(p);
    return r;
}

// Documents that hold none of what the rules change ("file", the reader's
// own names, twin-like names) must read exactly as plain expat reads them,
// errors included: random edits of a few documents with declarations,
// entities, CDATA and comments, in UTF-8, UTF-16 and ISO-8859-1. Fed byte by
// byte they give the whole document's result wherever plain expat does.
TEST(XmlRules, DocumentsOutsideTheRulesReadAsPlainExpatReadsThem) {
    // ASCII-only seeds with declarations, entities, attribute defaults, CDATA, comments, PIs and
    // line ends; the edits add only ASCII, so encode later gets well-formed input.
    const std::vector<std::string> seeds = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<r a=\"x &amp; y\" b='&#65;&lt;'>\n text "
        "&gt; <s/>\n<![CDATA[ <&> ]]><?pi data?></r>\n<!-- end -->\n",
        "<!DOCTYPE r [\n<!ENTITY e \"v &amp; w\">\n<!ENTITY f \"<s a='1'>&e;</s>\">\n<!ATTLIST r d CDATA "
        "\"def&e;\">\n<!ELEMENT r ANY>\n<!NOTATION n SYSTEM \"n\">\n<!ENTITY u SYSTEM \"u.bin\" NDATA n>\n]>\n"
        "<r x=\"&e;\">&f;&e;&#x41;</r>",
        "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY % p \"x\"> <!ENTITY g 'a\"b'>]><r>&g;</r>",
        "<r\n a = \"1\"\n\tb='2' ><a:b xmlns:a='u'>t</a:b><e/></r >",
        "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"x\">]><r v='&a;'>&a;&amp;&apos;&quot;</r>",
        "<?xml version='1.0' standalone='yes'?><!DOCTYPE r PUBLIC \"-//x//y\" \"r.dtd\" [<!ATTLIST r t (a|b) "
        "'a' n NMTOKENS #IMPLIED><!NOTATION g PUBLIC '-//p'><?pi in dtd?><!-- c --> %pe; <!ENTITY x "
        "'&#60;y/&#62;'>]><r n=' a  b '>&x;<y/></r>",
        "<!DOCTYPE r [<!ENTITY e '&#38;amp;&#38;#65;'><!ENTITY c '<![CDATA[&]]>'>]><r a='&e;'>&e;&c;<!---->x<?p?></r>",
        "<r xml:lang='en' a=\"&#x3c;&#60;&#9;&#10;&#13;\">&#xD;&#13;\r\n\r</r>",
        "<!DOCTYPE r [<!ENTITY e \"a\r\nb\rc\td\">]><r a='&e;'>&e;</r>",
    };
    // True when the text holds nothing the reader's rules act on: no "file", none of the prefixes
    // _A., _C. and _O., and no reference to a table name from row 5 on; rows 0 to 4 are not looked
    // for.
    auto outsideTheRules = [](const std::string& d) {
        if (d.find("file") != std::string::npos) return false;
        for (const char* p : {"_A.", "_C.", "_O."})
            if (d.find(p) != std::string::npos) return false;
        for (int i = 5; i < sax::rules::npdEnts; ++i)
            if (d.find(std::string("&") + sax::rules::pdEnts[i].name) != std::string::npos) return false;
        return true;
    };
    // Fixed seed, so every run makes the same documents and a failure repeats.
    std::mt19937 rng(20261215);
    // Characters the insert edit draws from, chosen to break or make markup.
    const std::string marks = "<>&;\"'=/ ![]-?%#x\n\tae1rs";
    int compared = 0;
    for (int iter = 0; iter < 4000; ++iter) {
        std::string d = seeds[rng() % seeds.size()];
        // One to three edits, each deleting a character, inserting one from marks, or duplicating
        // up to 8 characters at the position when a later position is drawn.
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            std::size_t at = rng() % (d.size() + 1);
            switch (rng() % 3) {
            case 0:
                if (at < d.size()) d.erase(at, 1);
                break;
            case 1: d.insert(at, 1, marks[rng() % marks.size()]); break;
            default: {
                std::size_t to = rng() % (d.size() + 1);
                if (to > at) d.insert(at, d.substr(at, std::min<std::size_t>(to - at, 8)));
            }
            }
        }
        // The filter sees the UTF-8 text, before any re-encoding below.
        if (!outsideTheRules(d)) continue;
        // About a fifth stay UTF-8; the others become UTF-16LE with BOM or UTF-16BE without, get
        // an ISO-8859-1 declaration plus one high byte, or get a four-byte sequence or a lone lead
        // byte inserted unencoded, which may leave the UTF-8 ill-formed.
        switch (rng() % 5) {
        case 1: d = encode(d, Enc::Utf16LE); break;
        case 2: d = encode(d, Enc::Utf16BENoBom); break;
        case 3:
            d = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + d;
            // The declaration makes d non-empty, so the modulo never divides by zero; the byte may
            // land anywhere, even inside the declaration.
            d.insert(rng() % d.size(), 1, "\xF4\xE9\xA0"[rng() % 3]);
            break;
        case 4: {
            const char* plane16[] = {"\xF4\x8F\xBC\x89", "\xF4\x8F\xBC\x80", "\xF4", "\xF4\x80\x80\x80"};
            d.insert(rng() % (d.size() + 1), plane16[rng() % 4]);
            break;
        }
        default: break;
        }
        // Both readers must agree on events, code and line, errors included.
        Result plain = plainExpat(d);
        Result rules = run(d, {});
        ++compared;
        ASSERT_EQ(rules.events, plain.events) << d;
        ASSERT_EQ(rules.code, plain.code) << d;
        ASSERT_EQ(rules.line, plain.line) << d;
        // Every fourth document is also fed byte by byte, but only where plain expat itself gives
        // its whole-document result that way.
        if (iter % 4 == 0) {
            Result plainBytes = plainExpat(d, true);
            if (plainBytes.events != plain.events || plainBytes.code != plain.code || plainBytes.line != plain.line)
                continue;
            Result rulesBytes = run(d, everyByte(d.size()));
            ASSERT_EQ(rulesBytes.events, rules.events) << d;
            ASSERT_EQ(rulesBytes.code, rules.code) << d;
            ASSERT_EQ(rulesBytes.line, rules.line) << d;
        }
    }
    // Fails when 1000 or fewer documents passed the filter.
    EXPECT_GT(compared, 1000);
}

TEST(XmlRules, SingleByteEncodings) {
    // ctor is the encoding name given to the reader's constructor; nullptr leaves it to the
    // document.
    const struct {
        const char* name;
        std::string doc;
        const char* ctor;
        std::string events;
    } cases[] = {
        {"ISO-8859-1 declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"caf\xE9 &eacute;\xF4\">caf\xE9&nbsp;</r>",
         nullptr, "<r a=[caf\xC3\xA9 \xE9\xC3\xB4]>{caf\xC3\xA9\xA0}</r>"},
        {"ISO-8859-1 given to the reader", "<r a=\"\xF4\x8F\xBC\x89&dash;\">file:///&amp;</r>", "ISO-8859-1",
         "<r a=[\xC3\xB4\xC2\x8F\xC2\xBC\xC2\x89-]>{file:///&}</r>"},
        {"US-ASCII declared",
         "<?xml version='1.0' encoding='US-ASCII'?><r a=\"file:///x&y&eacute;\">&eacute;</r>", nullptr,
         "<r a=[file:///x&y&eacute;]>{\xE9}</r>"},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xC3\xA9&eacute;\"/>", nullptr,
         "<r a=[\xC3\xA9\xE9]></r>"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r a=\"file:///&\"/>", nullptr,
         "<r a=[file:///&]></r>"},
        {"UTF-8 byte-order mark overrules the name given to the reader",
         "\xEF\xBB\xBF<r a=\"\xF4\x8F\xBC\x89&eacute;\"/>", "ISO-8859-1", "<r a=[\xF4\x8F\xBC\x89\xE9]></r>"},
    };
    for (const auto& c : cases) {
        // Each case must parse whole without error; byte by byte only its events are checked.
        Result whole = run(c.doc, {}, c.ctor);
        EXPECT_EQ(whole.code, 0) << c.name;
        EXPECT_EQ(whole.events, c.events) << c.name;
        Result bytes = run(c.doc, everyByte(c.doc.size()), c.ctor);
        EXPECT_EQ(bytes.events, c.events) << c.name;
    }
}

// The encoding given to the reader, and the byte-order mark or zero byte
// that overrules it as it does for expat.
TEST(XmlRules, Utf16GivenToTheReaderOrByItsFirstBytes) {
    // One document fed byte by byte in each encoded form under a given encoding name; every
    // pairing must give the same events.
    const std::string doc = "<r a=\"&eacute;\">&yuml;</r>";
    const struct {
        Enc enc;
        const char* name;
    } cases[] = {
        {Enc::Utf16LENoBom, "UTF-16LE"}, {Enc::Utf16BENoBom, "UTF-16BE"}, {Enc::Utf16LENoBom, "UTF-16"},
        {Enc::Utf16BENoBom, "UTF-16"},   {Enc::Utf16LE, "ISO-8859-1"},   {Enc::Utf16BE, "UTF-8"},
        {Enc::Utf16LENoBom, "US-ASCII"},
    };
    // The last three cases name an encoding the bytes do not have; the byte-order mark or, for
    // US-ASCII, the zero byte of the first unit must overrule it.
    for (const auto& c : cases) {
        std::string d = encode(doc, c.enc);
        Result r = run(d, everyByte(d.size()), c.name);
        EXPECT_EQ(r.code, 0) << c.name << " " << encName(c.enc);
        EXPECT_EQ(r.events, "<r a=[\xE9]>{\xFF}</r>") << c.name << " " << encName(c.enc);
    }
}

// The named entity must arrive as a character-data call of its own, one byte long, whole or byte
// by byte, while the character reference beside it joins the surrounding run in events.
TEST(XmlRules, NamedByteInContentArrivesAsTextOfLengthOne) {
    const std::string doc = "<r>a&nbsp;b&#x10FF00;c</r>";
    for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, everyByte(doc.size())}) {
        Result r = run(doc, cuts);
        ASSERT_EQ(r.code, 0);
        std::vector<std::string> singles;
        // Keeps the calls holding the named entity's byte; exactly one, of length one, must
        // remain.
        for (const std::string& t : r.texts)
            if (t.find('\xA0') != std::string::npos) singles.push_back(t);
        ASSERT_EQ(singles.size(), 1u);
        EXPECT_EQ(singles[0], "\xA0");
        EXPECT_EQ(r.events, "<r>{a\xA0" "b\xF4\x8F\xBC\x80" "c}</r>");
    }
}

TEST(XmlRules, TableHasTheNamesOfXmlDashAndLatin1) {
    ASSERT_EQ(sax::rules::npdEnts, 102);
    EXPECT_STREQ(sax::rules::pdEnts[0].name, "lt");
    EXPECT_STREQ(sax::rules::pdEnts[5].name, "dash");
    EXPECT_EQ(sax::rules::pdEnts[5].value, '-');
    std::vector<int> seen(256, 0);
    // From row 6 on, each length equals the length of its name, lengths never decrease, and the
    // values hold each byte from 160 to 255 exactly once.
    for (int i = 6; i < sax::rules::npdEnts; ++i) {
        const auto& row = sax::rules::pdEnts[i];
        EXPECT_EQ(row.length, static_cast<int>(std::strlen(row.name))) << row.name;
        ++seen[static_cast<unsigned char>(row.value)];
        if (i > 6) {
            EXPECT_LE(sax::rules::pdEnts[i - 1].length, row.length) << row.name;
        }
    }
    for (int b = 160; b < 256; ++b) EXPECT_EQ(seen[b], 1) << b;
    // Lookup by name and length gives the row index, or -1 for a name not in the table; the match
    // is case-sensitive.
    int eacute = sax::rules::FindNamedEntity("eacute", 6);
    ASSERT_GE(eacute, 0);
    EXPECT_EQ(static_cast<unsigned char>(sax::rules::pdEnts[eacute].value), 233);
    EXPECT_EQ(sax::rules::FindNamedEntity("EACUTE", 6), -1);
}

TEST(XmlRules, NormalStrnstrFindsTheNeedleWhollyInsideTheWindow) {
    const char* t = "xfile://y";
    // The needle at t + 1 ends at offset 8, so a window of 8 still holds it and 7 does not; an
    // empty needle gives NULL, and the match is case-sensitive.
    EXPECT_EQ(sax::rules::normal_strnstr(t, "file://", 9), t + 1);
    EXPECT_EQ(sax::rules::normal_strnstr(t, "file://", 8), t + 1);
    EXPECT_EQ(sax::rules::normal_strnstr(t, "file://", 7), nullptr);
    EXPECT_EQ(sax::rules::normal_strnstr(t, "", 9), nullptr);
    EXPECT_EQ(sax::rules::normal_strnstr(t, "FILE://", 9), nullptr);
}

// Unparsed entities: the reader's own twins and declarations of table names
// never reach the handler.
TEST(XmlRules, UnparsedEntityDeclarationsOfTableNamesAreIgnored) {
    std::vector<std::string> names;
    sax::SAX reader;
    reader.SetUserData(&names);
    // A captureless lambda converts to the plain function pointer the handler takes.
    reader.SetUnparsedEntityDeclHandler(
        [](void* d, const char* name, const char*, const char*, const char*, const char*) {
            static_cast<std::vector<std::string>*>(d)->push_back(name);
        });
    const std::string doc =
        "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY pic SYSTEM \"p.png\" NDATA n>"
        "<!ENTITY eacute SYSTEM \"e.png\" NDATA n>]><r a=\"&eacute;\"/>";
    // The document must parse, and the handler must see only pic, not the declaration of the table
    // name eacute.
    ASSERT_EQ(reader.Parse(doc.data(), static_cast<int>(doc.size()), 1), 1) << reader.GetErrorCode();
    EXPECT_EQ(names, std::vector<std::string>{"pic"});
}

// The guard: unreachable through a document on stock expat, reached here by
// making the reader forget its open element.
struct Forgetting {
    // The reader to act on, set before parsing so start can reach it.
    sax::SAX* reader;
    std::string events;
    static void start(void* d, const char* name, const char**) {
        Forgetting* f = static_cast<Forgetting*>(d);
        f->events += "<" + std::string(name) + ">";
        // At <s> the reader forgets its open elements, so the later </s> meets the end-tag guard.
        if (std::string(name) == "s") sax::testing::ForgetOpenElements(*f->reader);
    }
    static void end(void* d, const char* name) {
        static_cast<Forgetting*>(d)->events += "</" + std::string(name) + ">";
    }
};

// The guard: unreachable through a document on stock expat, reached here by
// making the reader forget its open elements at <s>.
TEST(XmlRules, EndTagGuardThrowsCodeFourAndLeavesTheReaderUsable) {
    const std::string doc = "<r>\n<s>\n</s></r>";
    for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, everyByte(doc.size())}) {
        sax::SAX reader;
        Forgetting f{&reader, ""};
        reader.SetUserData(&f);
        reader.SetElementHandler(&Forgetting::start, &Forgetting::end);
        int thrown = 0;
        std::size_t pos = 0;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(doc.size());
        for (std::size_t end : ends) {
            try {
                // Final flag only on the piece that ends the document; every piece before the
                // throw must succeed.
                int ok = reader.Parse(doc.data() + pos, static_cast<int>(end - pos), end == doc.size());
                ASSERT_EQ(ok, 1);
            } catch (sax::SAX::ErrorCode c) {
                thrown = c;
                break;
            }
            pos = end;
        }
        EXPECT_EQ(thrown, 4);
        EXPECT_EQ(f.events, "<r><s>");
        EXPECT_EQ(reader.GetErrorCode(), 4);
        EXPECT_EQ(reader.GetCurrentLineNumber(), 3);
        EXPECT_STREQ(sax::SAX::ErrorString(reader.GetErrorCode()), "not well-formed");
        EXPECT_EQ(reader.Parse("", 0, 1), 0);
        EXPECT_EQ(reader.GetErrorCode(), 4);
    }
}

TEST(XmlRules, ExceptionFromAHandlerLeavesParseAfterExpat) {
    sax::SAX reader;
    // The start handler throws an int, which must pass out of Parse.
    reader.SetElementHandler([](void*, const char*, const char**) { throw 42; }, nullptr);
    const std::string doc = "<r><s/></r>";
    EXPECT_THROW(reader.Parse(doc.data(), static_cast<int>(doc.size()), 1), int);
    // After the exception the reader refuses further input.
    EXPECT_EQ(reader.Parse("", 0, 1), 0);
}

TEST(XmlRules, BufferOfTheReaderGoesThroughTheRules) {
    sax::SAX reader;
    Log log;
    reader.SetUserData(&log);
    reader.SetElementHandler(&Log::start, &Log::end);
    const std::string doc = "<r a=\"file:///x&y&eacute;\" b=\"&eacute;\"/>";
    // GetBuffer hands out room for the document, which ParseBuffer then reads under the same rules
    // as Parse.
    void* buf = reader.GetBuffer(static_cast<int>(doc.size()));
    ASSERT_NE(buf, nullptr);
    std::memcpy(buf, doc.data(), doc.size());
    ASSERT_EQ(reader.ParseBuffer(static_cast<int>(doc.size()), 1), 1);
    EXPECT_EQ(log.events, "<r a=[file:///x&y&eacute;] b=[\xE9]></r>");
    sax::SAX without;
    // Without a prior GetBuffer, ParseBuffer fails and reports expat's message for that case.
    EXPECT_EQ(without.ParseBuffer(4, 1), 0);
    EXPECT_STREQ(sax::SAX::ErrorString(without.GetErrorCode()),
                 "a successful prior call to function XML_GetBuffer is required");
}

}  // namespace
