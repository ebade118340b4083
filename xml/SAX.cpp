/*
 * Wraps an expat parser behind a C-style SAX interface. Each piece given to Parse is first
 * rewritten by the rules Rewriter into a staging string, then handed to expat in int-sized chunks.
 * Expat calls the thunks below with Impl as its user data, and each thunk checks the reader's own
 * state before passing the caller's handler either the user data or the parser. A handler's
 * exception or a refused end tag stops expat and is raised only after XML_Parse returns, through
 * finish. The code of the first rejected piece is kept, and every later Parse then returns 0.
 */
#include "SAX.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <expat.h>

#include "SAX_rules.h"
#include "SAX_testing.h"

namespace sax {

// Every handler goes through a thunk: expat's user data is this record, so
// the reader's own rules can see each event before the caller does. Input
// passes through the rewriter of SAX_rules on its way to expat.
struct SAX::Impl {
    // The rewriter gets the same encoding as the parser made in SAX's constructor, so both read
    // the input alike.
    explicit Impl(const char* encoding) : rewriter(encoding) {}

    XML_Parser parser = nullptr;
    rules::Rewriter rewriter;
    rules::Unmapper unmapper;
    // Rewritten form of the current piece; Parse clears it each time, so it holds one piece at
    // most.
    std::string staged;
    std::vector<char> buffer;  // GetBuffer / ParseBuffer
    rules::EndTagGuard openElements;
    bool guard = false;        // an end tag found no open element
    std::exception_ptr thrown; // from a handler, thrown again after expat returns
    // Once nonzero, it makes Parse and ParseBuffer return 0 without feeding the piece through.
    int failed = 0;            // code of the first rejected piece

    // Stops the parser from inside a handler; nothing may unwind through
    // expat's frames, so the exception is thrown once XML_Parse is back.
    bool stopped() const { return guard || thrown; }
    // XML_FALSE makes the stop non-resumable, so the running XML_Parse returns an error status;
    // finish looks at guard and thrown before it looks at that status.
    void stop() { XML_StopParser(parser, XML_FALSE); }
    template <class F>
    void call(F f) {
        // Once thrown is set, every thunk sees stopped() and skips its handler, so only the first
        // exception is kept.
        try {
            f();
        } catch (...) {
            thrown = std::current_exception();
            stop();
        }
    }

    void* userData = nullptr;
    bool parserAsArg = false;
    void* externalArg = nullptr;

    StartElementHandler startElement = nullptr;
    EndElementHandler endElement = nullptr;
    CharacterDataHandler characterData = nullptr;
    ProcessingInstructionHandler processingInstruction = nullptr;
    CommentHandler comment = nullptr;
    StartCdataSectionHandler startCdata = nullptr;
    EndCdataSectionHandler endCdata = nullptr;
    UnparsedEntityDeclHandler unparsedEntityDecl = nullptr;
    NotationDeclHandler notationDecl = nullptr;
    StartNamespaceDeclHandler startNamespace = nullptr;
    EndNamespaceDeclHandler endNamespace = nullptr;
    NotStandaloneHandler notStandalone = nullptr;
    ExternalEntityRefHandler externalEntityRef = nullptr;
    DefaultHandler defaultHandler = nullptr;

    // After UseParserAsHandlerArg, handlers get the expat parser handle in place of the user data;
    // the external entity thunk does not use this.
    void* arg() const { return parserAsArg ? static_cast<void*>(parser) : userData; }
};

namespace {

using Impl = SAX::Impl;

Impl* self(void* data) { return static_cast<Impl*>(data); }

void XMLCALL onStartElement(void* d, const XML_Char* name, const XML_Char** atts) {
    Impl* s = self(d);
    if (s->stopped()) return;
    // Counted before the caller's handler, and even when there is none, so the end-tag check stays
    // in step with the document.
    s->openElements.Start();
    if (s->startElement)
        s->call([&] { s->startElement(s->arg(), name, s->unmapper.Attributes(atts)); });
}
void XMLCALL onEndElement(void* d, const XML_Char* name) {
    Impl* s = self(d);
    if (s->stopped()) return;
    // An end tag the guard refuses stops parsing without calling the handler; finish then throws
    // ERROR_INVALID_TOKEN, and guard stays set, so the reader remains rejected.
    if (!s->openElements.End()) {
        s->guard = true;
        s->stop();
        return;
    }
    if (s->endElement) s->call([&] { s->endElement(s->arg(), name); });
}
void XMLCALL onCharacterData(void* d, const XML_Char* text, int len) {
    Impl* s = self(d);
    if (s->stopped() || !s->characterData) return;
    s->call([&] {
        // Text the unmapper calls plain goes out unchanged; otherwise the unmapper produces the
        // text and gives each piece to the callback, which forwards it.
        if (s->unmapper.Plain(text, len)) {
            s->characterData(s->arg(), text, len);
        } else {
            s->unmapper.CharacterData(text, len,
                                      [&](const char* t, int n) { s->characterData(s->arg(), t, n); });
        }
    });
}
void XMLCALL onProcessingInstruction(void* d, const XML_Char* target, const XML_Char* data) {
    Impl* s = self(d);
    if (!s->stopped() && s->processingInstruction)
        s->call([&] { s->processingInstruction(s->arg(), target, data); });
}
void XMLCALL onComment(void* d, const XML_Char* data) {
    Impl* s = self(d);
    if (!s->stopped() && s->comment) s->call([&] { s->comment(s->arg(), data); });
}
void XMLCALL onStartCdata(void* d) {
    Impl* s = self(d);
    if (!s->stopped() && s->startCdata) s->call([&] { s->startCdata(s->arg()); });
}
void XMLCALL onEndCdata(void* d) {
    Impl* s = self(d);
    if (!s->stopped() && s->endCdata) s->call([&] { s->endCdata(s->arg()); });
}
void XMLCALL onUnparsedEntityDecl(void* d, const XML_Char* name, const XML_Char* base,
                                  const XML_Char* systemId, const XML_Char* publicId,
                                  const XML_Char* notation) {
    Impl* s = self(d);
    // Twins are the reader's own; declarations of table names are ignored.
    const char* declared = rules::DeclaredName(name);
    if (s->stopped() || !s->unparsedEntityDecl || !declared ||
        rules::FindNamedEntity(declared, std::char_traits<char>::length(declared)) >= 0)
        return;
    s->call([&] { s->unparsedEntityDecl(s->arg(), declared, base, systemId, publicId, notation); });
}
void XMLCALL onNotationDecl(void* d, const XML_Char* name, const XML_Char* base,
                            const XML_Char* systemId, const XML_Char* publicId) {
    Impl* s = self(d);
    if (!s->stopped() && s->notationDecl)
        s->call([&] { s->notationDecl(s->arg(), name, base, systemId, publicId); });
}
void XMLCALL onStartNamespace(void* d, const XML_Char* prefix, const XML_Char* uri) {
    Impl* s = self(d);
    if (!s->stopped() && s->startNamespace) s->call([&] { s->startNamespace(s->arg(), prefix, uri); });
}
void XMLCALL onEndNamespace(void* d, const XML_Char* prefix) {
    Impl* s = self(d);
    if (!s->stopped() && s->endNamespace) s->call([&] { s->endNamespace(s->arg(), prefix); });
}
int XMLCALL onNotStandalone(void* d) {
    Impl* s = self(d);
    // With no handler, or once parsing is stopped, the document counts as acceptable; a handler
    // that throws also leaves this value.
    int result = XML_STATUS_OK;
    if (!s->stopped() && s->notStandalone) s->call([&] { result = s->notStandalone(s->arg()); });
    return result;
}
int XMLCALL onExternalEntityRef(XML_Parser p, const XML_Char* context, const XML_Char* base,
                                const XML_Char* systemId, const XML_Char* publicId) {
    Impl* s = self(XML_GetUserData(p));
    if (s->stopped() || !s->externalEntityRef) return XML_STATUS_OK;
    // The first argument is the SetExternalEntityRefHandlerArg value when one is set, else the
    // parser; the user data is not used here.
    void* first = s->externalArg ? s->externalArg : static_cast<void*>(p);
    int result = XML_STATUS_OK;
    s->call([&] { result = s->externalEntityRef(first, context, base, systemId, publicId); });
    return result;
}
void XMLCALL onDefault(void* d, const XML_Char* text, int len) {
    Impl* s = self(d);
    if (!s->stopped() && s->defaultHandler) s->call([&] { s->defaultHandler(s->arg(), text, len); });
}

// The classic texts; the installed parser words 4, 6 and 17 differently.
const char* const kErrorTexts[] = {
    nullptr,
    "out of memory",
    "syntax error",
    "no element found",
    "not well-formed",
    "unclosed token",
    "unclosed token",
    "mismatched tag",
    "duplicate attribute",
    "junk after document element",
    "illegal parameter entity reference",
    "undefined entity",
    "recursive entity reference",
    "asynchronous entity",
    "reference to invalid character number",
    "reference to binary entity",
    "reference to external entity in attribute",
    "xml processing instruction not at start of external entity",
    "unknown encoding",
    "encoding specified in XML declaration is incorrect",
    "unclosed CDATA section",
    "error in processing external entity reference",
    "document is not standalone",
    "file not opened properly",
    "comment encountered",
};
// parserCode moves every parser code above 22 up by PARSER_CODE_BASE, so table entries above 22
// never come from the parser.
const int kClassicLast = 22;

}  // namespace

// If no parser can be created, impl_ still exists: every method falls back to a neutral result,
// and GetErrorCode reports ERROR_NO_MEMORY.
SAX::SAX(const char* encoding) : impl_(new Impl(encoding)) {
    impl_->parser = XML_ParserCreate(encoding);
    if (impl_->parser) {
        // Expat's user data is always Impl; the caller's user data lives in Impl and reaches
        // handlers through arg().
        XML_SetUserData(impl_->parser, impl_);
        // The guard counts elements whether or not the caller listens.
        XML_SetElementHandler(impl_->parser, onStartElement, onEndElement);
    }
}

SAX::~SAX() {
    if (impl_->parser) XML_ParserFree(impl_->parser);
    delete impl_;
}

const char* SAX::ErrorString(int code) {
    // The code indexes the table directly; code 0, no error, fails this test and the next, so it
    // yields nullptr.
    if (code >= 1 && code <= ERROR_COMMENT_ENCOUNTERED) return kErrorTexts[code];
    // Parser codes that collide with the two codes above are moved up by 100
    // (64 bounds the parser's error enumeration).
    if (code > PARSER_CODE_BASE + kClassicLast && code < PARSER_CODE_BASE + 64)
        return XML_ErrorString(static_cast<enum XML_Error>(code - PARSER_CODE_BASE));
    return nullptr;
}

// Only stored here: the constructor installed the element thunks for good, because the end-tag
// guard needs every element event.
void SAX::SetElementHandler(StartElementHandler start, EndElementHandler end) {
    impl_->startElement = start;
    impl_->endElement = end;
}

void SAX::SetCharacterDataHandler(CharacterDataHandler handler) {
    impl_->characterData = handler;
    // This and the setters below install a thunk only while a handler is set, so expat does not
    // report events no one listens to.
    if (impl_->parser) XML_SetCharacterDataHandler(impl_->parser, handler ? onCharacterData : nullptr);
}

void SAX::SetProcessingInstructionHandler(ProcessingInstructionHandler handler) {
    impl_->processingInstruction = handler;
    if (impl_->parser)
        XML_SetProcessingInstructionHandler(impl_->parser, handler ? onProcessingInstruction : nullptr);
}

void SAX::SetCommentHandler(CommentHandler handler) {
    impl_->comment = handler;
    if (impl_->parser) XML_SetCommentHandler(impl_->parser, handler ? onComment : nullptr);
}

void SAX::SetCdataSectionHandler(StartCdataSectionHandler start, EndCdataSectionHandler end) {
    impl_->startCdata = start;
    impl_->endCdata = end;
    if (impl_->parser)
        XML_SetCdataSectionHandler(impl_->parser, start ? onStartCdata : nullptr,
                                   end ? onEndCdata : nullptr);
}

void SAX::SetUnparsedEntityDeclHandler(UnparsedEntityDeclHandler handler) {
    impl_->unparsedEntityDecl = handler;
    if (impl_->parser)
        XML_SetUnparsedEntityDeclHandler(impl_->parser, handler ? onUnparsedEntityDecl : nullptr);
}

void SAX::SetNotationDeclHandler(NotationDeclHandler handler) {
    impl_->notationDecl = handler;
    if (impl_->parser) XML_SetNotationDeclHandler(impl_->parser, handler ? onNotationDecl : nullptr);
}

void SAX::SetNamespaceDeclHandler(StartNamespaceDeclHandler start, EndNamespaceDeclHandler end) {
    impl_->startNamespace = start;
    impl_->endNamespace = end;
    if (impl_->parser)
        XML_SetNamespaceDeclHandler(impl_->parser, start ? onStartNamespace : nullptr,
                                    end ? onEndNamespace : nullptr);
}

void SAX::SetNotStandaloneHandler(NotStandaloneHandler handler) {
    impl_->notStandalone = handler;
    if (impl_->parser) XML_SetNotStandaloneHandler(impl_->parser, handler ? onNotStandalone : nullptr);
}

void SAX::SetExternalEntityRefHandler(ExternalEntityRefHandler handler) {
    impl_->externalEntityRef = handler;
    if (impl_->parser)
        XML_SetExternalEntityRefHandler(impl_->parser, handler ? onExternalEntityRef : nullptr);
}

void SAX::SetExternalEntityRefHandlerArg(void* arg) { impl_->externalArg = arg; }

void SAX::SetUserData(void* userData) { impl_->userData = userData; }

int SAX::SetEncoding(const char* encoding) {
    if (!impl_->parser) return 0;
    int ok = XML_SetEncoding(impl_->parser, encoding);
    // The rewriter follows only an encoding that expat accepted, so the two keep agreeing.
    if (ok) impl_->rewriter.SetEncoding(encoding);
    return ok;
}

void SAX::UseParserAsHandlerArg() { impl_->parserAsArg = true; }

int SAX::SetBase(const char* base) { return impl_->parser ? XML_SetBase(impl_->parser, base) : 0; }

const char* SAX::GetBase() { return impl_->parser ? XML_GetBase(impl_->parser) : nullptr; }

int SAX::GetSpecifiedAttributeCount() {
    return impl_->parser ? XML_GetSpecifiedAttributeCount(impl_->parser) : 0;
}

namespace {

int parserCode(SAX::Impl* s) {
    // The rewriter may change expat's code, given the byte offset where expat stopped; a result
    // above 22 is then moved up by PARSER_CODE_BASE.
    int code = s->rewriter.ErrorCode(static_cast<int>(XML_GetErrorCode(s->parser)),
                                     static_cast<std::int64_t>(XML_GetCurrentByteIndex(s->parser)));
    return code > kClassicLast ? SAX::PARSER_CODE_BASE + code : code;
}

// After XML_Parse: throws what a handler threw or the guard's code, keeps the
// code of a rejected piece.
int finish(SAX::Impl* s, enum XML_Status status) {
    // Order matters: a stop from a handler or from the guard also makes XML_Parse report an error,
    // so those are raised before status is read. Failed is not set on the exception path, so
    // GetErrorCode then reads expat's live code.
    if (s->thrown) std::rethrow_exception(std::exchange(s->thrown, nullptr));
    if (s->guard) throw SAX::ERROR_INVALID_TOKEN;
    if (status != XML_STATUS_ERROR) return 1;
    s->failed = parserCode(s);
    return 0;
}

}  // namespace

int SAX::Parse(const char* buffer, int length, int isFinal) {
    Impl* s = impl_;
    // A reader with no parser, with a refused end tag or with a rejected piece turns every later
    // piece away, which keeps the first error code.
    if (!s->parser || s->guard || s->failed) return 0;
    // Bad arguments go to expat without rewriting so that expat records its own code; the tests
    // show a negative length giving invalid argument.
    if (length < 0 || (!buffer && length != 0)) return finish(s, XML_Parse(s->parser, buffer, length, isFinal));
    s->staged.clear();
    s->rewriter.Rewrite(buffer, static_cast<std::size_t>(length), isFinal != 0, s->staged);
    // The rewritten piece may outgrow an int.
    const std::size_t chunk = 1u << 30;
    std::size_t pos = 0;
    enum XML_Status status = XML_STATUS_OK;
    do {
        std::size_t n = std::min(chunk, s->staged.size() - pos);
        // Only the last chunk carries isFinal. An empty staging string still runs once with n
        // equal to 0, so a final empty piece reaches expat.
        bool last = pos + n == s->staged.size();
        status = XML_Parse(s->parser, s->staged.data() + pos, static_cast<int>(n), last && isFinal);
        pos += n;
    } while (status == XML_STATUS_OK && pos < s->staged.size() && !s->stopped());
    return finish(s, status);
}

void* SAX::GetBuffer(int length) {
    if (!impl_->parser) return nullptr;
    if (length < 0) return XML_GetBuffer(impl_->parser, length);
    // One byte more than requested: ParseBuffer sends lengths below the size through Parse and the
    // rest to expat. GetBuffer(10) makes 11 bytes, so ParseBuffer(10) is rewritten while
    // ParseBuffer(11) goes to expat.
    impl_->buffer.resize(static_cast<std::size_t>(length) + 1);
    return impl_->buffer.data();
}

int SAX::ParseBuffer(int length, int isFinal) {
    Impl* s = impl_;
    if (!s->parser) return 0;
    // Without a buffer of ours expat gives its own code (no buffer, invalid argument).
    if (length < 0 || (length > 0 && static_cast<std::size_t>(length) >= s->buffer.size()))
        return s->failed ? 0 : finish(s, XML_ParseBuffer(s->parser, length, isFinal));
    return Parse(s->buffer.data(), length, isFinal);
}

int SAX::GetCurrentLineNumber() {
    return impl_->parser ? static_cast<int>(XML_GetCurrentLineNumber(impl_->parser)) : 0;
}

int SAX::GetCurrentColumnNumber() {
    return impl_->parser ? static_cast<int>(XML_GetCurrentColumnNumber(impl_->parser)) : 0;
}

long SAX::GetCurrentByteIndex() {
    return impl_->parser ? static_cast<long>(XML_GetCurrentByteIndex(impl_->parser)) : -1;
}

int SAX::GetCurrentByteCount() {
    return impl_->parser ? XML_GetCurrentByteCount(impl_->parser) : 0;
}

int SAX::GetErrorCode() {
    // A parser that could not be created is out of memory.
    if (!impl_->parser) return ERROR_NO_MEMORY;
    // The checks run in order: no parser, refused end tag, first rejected piece, then expat's live
    // code. The last case covers a piece ended by a handler's exception.
    if (impl_->guard) return ERROR_INVALID_TOKEN;
    if (impl_->failed) return impl_->failed;
    return XML_GetErrorCode(impl_->parser) == XML_ERROR_NONE ? 0 : parserCode(impl_);
}

void SAX::DefaultCurrent() {
    if (impl_->parser) XML_DefaultCurrent(impl_->parser);
}

void SAX::SetDefaultHandlerExpand(DefaultHandler handler) {
    impl_->defaultHandler = handler;
    // Both default setters share one field and one thunk; the later call decides whether expat
    // expands internal entity references before reporting them.
    if (impl_->parser) XML_SetDefaultHandlerExpand(impl_->parser, handler ? onDefault : nullptr);
}

void SAX::SetDefaultHandler(DefaultHandler handler) {
    impl_->defaultHandler = handler;
    if (impl_->parser) XML_SetDefaultHandler(impl_->parser, handler ? onDefault : nullptr);
}

namespace testing {
void ForgetOpenElements(SAX& reader) { reader.impl_->openElements.ForgetOpenElements(); }
}  // namespace testing

}  // namespace sax

// Exported with C linkage; it returns one fixed string, which the test compares exactly.
extern "C" const char* SAX_VersionId(void) {
    return "@(#)ozr uncontrolled Mon Mar  5 13:50:06 EST 2001";
}
