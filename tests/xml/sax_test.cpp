/*
 * Exercises sax::SAX through its C-style callbacks. Events turns element start and end callbacks
 * into a text log, and feed drives one reader over a document in fixed-size pieces, collecting the
 * log, whether every piece was accepted, the error code and the line. The tests compare
 * whole-document feeding with byte-by-byte feeding, check the error texts against fixed tables,
 * and check that a rejected or finished reader keeps reporting errors.
 */
#include "SAX.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records element events as text: "<name a=v b=w>" and "</name>".
struct Events {
    std::string log;
    // atts is a null-terminated array of name/value pairs, so the loop steps by two and stops at
    // the null name; the reader's user data is this Events record, cast back here.
    static void start(void* d, const char* name, const char** atts) {
        auto* e = static_cast<Events*>(d);
        e->log += "<" + std::string(name);
        for (int i = 0; atts[i]; i += 2) e->log += " " + std::string(atts[i]) + "=" + atts[i + 1];
        e->log += ">";
    }
    static void end(void* d, const char* name) {
        static_cast<Events*>(d)->log += "</" + std::string(name) + ">";
    }
};

struct Outcome {
    std::string events;
    int accepted;  // 1: every piece accepted
    int code;
    int line;
};

// Feeds the document in pieces of `piece` bytes (0: one piece), the last
// piece final, and stops at the first rejected piece.
Outcome feed(const std::string& doc, std::size_t piece, bool emptyFinal = false) {
    sax::SAX reader;
    Events ev;
    reader.SetUserData(&ev);
    reader.SetElementHandler(&Events::start, &Events::end);
    // A piece of 0 means the whole document in one piece. An empty document still gets a step of
    // 1, so min below yields a single zero-length final piece. Example: 11 bytes with a piece of 4
    // give pieces of 4, 4 and 3.
    std::size_t step = piece == 0 ? (doc.empty() ? 1 : doc.size()) : piece;
    int ok = 1;
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(step, doc.size() - pos);
        // With emptyFinal no piece is final, so the loop runs until the input is used up, and the
        // final flag goes out with the empty Parse after the loop.
        bool last = !emptyFinal && pos + n >= doc.size();
        ok = reader.Parse(doc.data() + pos, static_cast<int>(n), last);
        pos += n;
        if (last) break;
    } while (ok && pos < doc.size());
    if (ok && emptyFinal) ok = reader.Parse("", 0, 1);
    return {ev.log, ok, reader.GetErrorCode(), reader.GetCurrentLineNumber()};
}

TEST(XmlErrorString, ClassicTableAndOwnCodes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "out of memory"},
        {3, "no element found"},
        {4, "not well-formed"},
        {5, "unclosed token"},
        {6, "unclosed token"},
        {7, "mismatched tag"},
        {9, "junk after document element"},
        {11, "undefined entity"},
        {17, "xml processing instruction not at start of external entity"},
        {22, "document is not standalone"},
        {23, "file not opened properly"},
        {24, "comment encountered"},
        // parser codes beyond the classic table keep the parser's own text
        {130, "XML declaration not well-formed"},
        {141, "invalid argument"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(sax::SAX::ErrorString(c.code), nullptr) << c.code;
        EXPECT_STREQ(sax::SAX::ErrorString(c.code), c.text) << c.code;
    }
    for (int code : {0, 25, -1, 100, 122, 100000})
        EXPECT_EQ(sax::SAX::ErrorString(code), nullptr) << code;
}

TEST(XmlReader, ReportsElementsWithNormalisedAttributes) {
    // The tab and the newline inside the attribute value come out as spaces and &amp; as &, and
    // the self-closing p yields both a start and an end event.
    Outcome o = feed("<?xml version=\"1.0\"?>\n<m a=\"1\" b=\"x &amp; y\">\n<p\tv=\"a\nb\"/></m>", 0);
    EXPECT_EQ(o.accepted, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.events, "<m a=1 b=x & y><p v=a b></p></m>");
}

TEST(XmlReader, PiecesDoNotChangeEventsCodeOrLine) {
    const struct {
        const char* name;
        std::string doc;
        int code;
        int line;
    } cases[] = {
        {"well-formed", "<a x=\"caf\xc3\xa9\">\n<b/>\n</a>\n", 0, 0},
        {"no element", "<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", 3, 0},
        {"second root", "<a/>\n<b/>", 9, 2},
        {"unclosed root", "<a>\n<b/>\n", 3, 0},
        {"mismatched tag", "<a>\n<b>\n</a>", 7, 3},
        {"error on line 1", "<a x=1/>", 4, 1},
        {"bad declaration", "<?xml version=\"1.0\" foo=\"x\"?><r/>", 130, 1},
    };
    for (const auto& c : cases) {
        Outcome whole = feed(c.doc, 0);
        Outcome bytes = feed(c.doc, 1);
        EXPECT_EQ(whole.code, c.code) << c.name;
        // A document is accepted only when no error code is expected. The line is checked only for
        // cases that name one, but the byte-by-byte run must match the whole run in events, code
        // and line either way.
        EXPECT_EQ(whole.accepted, c.code == 0 ? 1 : 0) << c.name;
        if (c.line) {
            EXPECT_EQ(whole.line, c.line) << c.name;
        }
        EXPECT_EQ(bytes.events, whole.events) << c.name;
        EXPECT_EQ(bytes.code, whole.code) << c.name;
        EXPECT_EQ(bytes.line, whole.line) << c.name;
    }
}

TEST(XmlReader, EmptyFinalPieceEndsTheDocument) {
    // Pieces of 4, 4 and 3 bytes, none marked final, followed by an empty final piece; an empty
    // document alone gives code 3, no element found.
    Outcome o = feed("<a><b/></a>", 4, true);
    EXPECT_EQ(o.accepted, 1);
    EXPECT_EQ(o.events, "<a><b></b></a>");
    EXPECT_EQ(feed("", 0).code, 3);
}

TEST(XmlReader, RejectedReaderKeepsItsFirstCode) {
    sax::SAX reader;
    EXPECT_EQ(reader.GetErrorCode(), 0);
    // Code 7 is the mismatched tag; the later well-formed final piece is refused and does not
    // replace it.
    EXPECT_EQ(reader.Parse("<a></b>", 7, 0), 0);
    EXPECT_EQ(reader.GetErrorCode(), 7);
    EXPECT_EQ(reader.Parse("<c/>", 4, 1), 0);
    EXPECT_EQ(reader.GetErrorCode(), 7);
}

TEST(XmlReader, NegativeLengthAndParseAfterFinalAreErrorsWithTexts) {
    sax::SAX a;
    // A negative length and a second final piece both reach the parser itself, so their texts come
    // from the codes above the classic table.
    EXPECT_EQ(a.Parse("<a/>", -1, 1), 0);
    EXPECT_STREQ(sax::SAX::ErrorString(a.GetErrorCode()), "invalid argument");
    sax::SAX b;
    EXPECT_EQ(b.Parse("<a/>", 4, 1), 1);
    EXPECT_EQ(b.Parse("", 0, 1), 0);
    EXPECT_STREQ(sax::SAX::ErrorString(b.GetErrorCode()), "parsing finished");
}

TEST(XmlReader, EncodingFromConstructorAndDeclaration) {
    // ISO-8859-1 byte 0xE9 reaches the handler as UTF-8.
    const std::string latin1 = "<a v=\"caf\xe9\"/>";
    {
        sax::SAX reader("ISO-8859-1");
        Events ev;
        reader.SetUserData(&ev);
        reader.SetElementHandler(&Events::start, &Events::end);
        ASSERT_EQ(reader.Parse(latin1.data(), static_cast<int>(latin1.size()), 1), 1);
        EXPECT_EQ(ev.log, "<a v=caf\xc3\xa9></a>");
    }
    const std::string declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1;
    EXPECT_EQ(feed(declared, 1).events, "<a v=caf\xc3\xa9></a>");
    // UTF-16LE with a byte-order mark
    std::string utf16 = "\xff\xfe";
    // An ASCII character followed by a zero byte is its UTF-16LE code unit; pieces of 3 bytes
    // split code units across Parse calls.
    for (char ch : std::string("<a v=\"x\"/>")) {
        utf16 += ch;
        utf16 += '\0';
    }
    EXPECT_EQ(feed(utf16, 3).events, "<a v=x></a>");
}

TEST(XmlReader, VersionIdIsFixed) {
    EXPECT_STREQ(SAX_VersionId(), "@(#)ozr uncontrolled Mon Mar  5 13:50:06 EST 2001");
}

}  // namespace
