#include "SAX.h"

#include <expat.h>

namespace sax {

// Every handler goes through a thunk: expat's user data is this record, so
// the reader's own rules can see each event before the caller does.
struct SAX::Impl {
    XML_Parser parser = nullptr;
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

    void* arg() const { return parserAsArg ? static_cast<void*>(parser) : userData; }
};

namespace {

using Impl = SAX::Impl;

Impl* self(void* data) { return static_cast<Impl*>(data); }

void XMLCALL onStartElement(void* d, const XML_Char* name, const XML_Char** atts) {
    Impl* s = self(d);
    if (s->startElement) s->startElement(s->arg(), name, atts);
}
void XMLCALL onEndElement(void* d, const XML_Char* name) {
    Impl* s = self(d);
    if (s->endElement) s->endElement(s->arg(), name);
}
void XMLCALL onCharacterData(void* d, const XML_Char* text, int len) {
    Impl* s = self(d);
    if (s->characterData) s->characterData(s->arg(), text, len);
}
void XMLCALL onProcessingInstruction(void* d, const XML_Char* target, const XML_Char* data) {
    Impl* s = self(d);
    if (s->processingInstruction) s->processingInstruction(s->arg(), target, data);
}
void XMLCALL onComment(void* d, const XML_Char* data) {
    Impl* s = self(d);
    if (s->comment) s->comment(s->arg(), data);
}
void XMLCALL onStartCdata(void* d) {
    Impl* s = self(d);
    if (s->startCdata) s->startCdata(s->arg());
}
void XMLCALL onEndCdata(void* d) {
    Impl* s = self(d);
    if (s->endCdata) s->endCdata(s->arg());
}
void XMLCALL onUnparsedEntityDecl(void* d, const XML_Char* name, const XML_Char* base,
                                  const XML_Char* systemId, const XML_Char* publicId,
                                  const XML_Char* notation) {
    Impl* s = self(d);
    if (s->unparsedEntityDecl) s->unparsedEntityDecl(s->arg(), name, base, systemId, publicId, notation);
}
void XMLCALL onNotationDecl(void* d, const XML_Char* name, const XML_Char* base,
                            const XML_Char* systemId, const XML_Char* publicId) {
    Impl* s = self(d);
    if (s->notationDecl) s->notationDecl(s->arg(), name, base, systemId, publicId);
}
void XMLCALL onStartNamespace(void* d, const XML_Char* prefix, const XML_Char* uri) {
    Impl* s = self(d);
    if (s->startNamespace) s->startNamespace(s->arg(), prefix, uri);
}
void XMLCALL onEndNamespace(void* d, const XML_Char* prefix) {
    Impl* s = self(d);
    if (s->endNamespace) s->endNamespace(s->arg(), prefix);
}
int XMLCALL onNotStandalone(void* d) {
    Impl* s = self(d);
    return s->notStandalone ? s->notStandalone(s->arg()) : XML_STATUS_OK;
}
int XMLCALL onExternalEntityRef(XML_Parser p, const XML_Char* context, const XML_Char* base,
                                const XML_Char* systemId, const XML_Char* publicId) {
    Impl* s = self(XML_GetUserData(p));
    if (!s->externalEntityRef) return XML_STATUS_OK;
    void* first = s->externalArg ? s->externalArg : static_cast<void*>(p);
    return s->externalEntityRef(first, context, base, systemId, publicId);
}
void XMLCALL onDefault(void* d, const XML_Char* text, int len) {
    Impl* s = self(d);
    if (s->defaultHandler) s->defaultHandler(s->arg(), text, len);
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
const int kClassicLast = 22;

}  // namespace

SAX::SAX(const char* encoding) : impl_(new Impl) {
    impl_->parser = XML_ParserCreate(encoding);
    if (impl_->parser) {
        XML_SetUserData(impl_->parser, impl_);
    }
}

SAX::~SAX() {
    if (impl_->parser) XML_ParserFree(impl_->parser);
    delete impl_;
}

const char* SAX::ErrorString(int code) {
    if (code >= 1 && code <= ERROR_COMMENT_ENCOUNTERED) return kErrorTexts[code];
    // Parser codes that collide with the two codes above are moved up by 100
    // (64 bounds the parser's error enumeration).
    if (code > PARSER_CODE_BASE + kClassicLast && code < PARSER_CODE_BASE + 64)
        return XML_ErrorString(static_cast<enum XML_Error>(code - PARSER_CODE_BASE));
    return nullptr;
}

void SAX::SetElementHandler(StartElementHandler start, EndElementHandler end) {
    impl_->startElement = start;
    impl_->endElement = end;
    if (impl_->parser)
        XML_SetElementHandler(impl_->parser, start ? onStartElement : nullptr,
                              end ? onEndElement : nullptr);
}

void SAX::SetCharacterDataHandler(CharacterDataHandler handler) {
    impl_->characterData = handler;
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
    return impl_->parser ? XML_SetEncoding(impl_->parser, encoding) : 0;
}

void SAX::UseParserAsHandlerArg() { impl_->parserAsArg = true; }

int SAX::SetBase(const char* base) { return impl_->parser ? XML_SetBase(impl_->parser, base) : 0; }

const char* SAX::GetBase() { return impl_->parser ? XML_GetBase(impl_->parser) : nullptr; }

int SAX::GetSpecifiedAttributeCount() {
    return impl_->parser ? XML_GetSpecifiedAttributeCount(impl_->parser) : 0;
}

int SAX::Parse(const char* buffer, int length, int isFinal) {
    if (!impl_->parser) return 0;
    return XML_Parse(impl_->parser, buffer, length, isFinal) == XML_STATUS_ERROR ? 0 : 1;
}

void* SAX::GetBuffer(int length) {
    return impl_->parser ? XML_GetBuffer(impl_->parser, length) : nullptr;
}

int SAX::ParseBuffer(int length, int isFinal) {
    if (!impl_->parser) return 0;
    return XML_ParseBuffer(impl_->parser, length, isFinal) == XML_STATUS_ERROR ? 0 : 1;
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
    int code = static_cast<int>(XML_GetErrorCode(impl_->parser));
    return code > kClassicLast ? PARSER_CODE_BASE + code : code;
}

void SAX::DefaultCurrent() {
    if (impl_->parser) XML_DefaultCurrent(impl_->parser);
}

void SAX::SetDefaultHandlerExpand(DefaultHandler handler) {
    impl_->defaultHandler = handler;
    if (impl_->parser) XML_SetDefaultHandlerExpand(impl_->parser, handler ? onDefault : nullptr);
}

void SAX::SetDefaultHandler(DefaultHandler handler) {
    impl_->defaultHandler = handler;
    if (impl_->parser) XML_SetDefaultHandler(impl_->parser, handler ? onDefault : nullptr);
}

}  // namespace sax

extern "C" const char* SAX_VersionId(void) {
    return "@(#)ozr uncontrolled Mon Mar  5 13:50:06 EST 2001";
}
