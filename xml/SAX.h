// Event-driven XML reader: a thin owner of one expat parser that hands its
// events to plain callback functions. The header does not expose expat, so
// the reader's own input rules can sit between the two without touching
// callers.
#pragma once

#include "xml_export.h"

namespace sax {

class SAX;
namespace testing {
void ForgetOpenElements(SAX& reader);
}

// Underneath, the reader's own rules (SAX_rules.h): an ampersand after
// "file://" in the same run of an attribute or entity value is data; 102
// predefined names give one byte each; an end tag with no open element
// throws ERROR_INVALID_TOKEN out of Parse. Element events, character data,
// error codes and line numbers are those of the document handed in. The
// forwarded operations the system does not use (the default handler,
// DefaultCurrent, column, byte index and byte count) see the rewritten input
// that expat reads, not the document's own bytes and offsets; the context
// handed to the external-entity handler names the reader's content twin of
// the entity ("_C.<name>").
class SAX {
public:
    // Parser error numbers (0: no error) and the two codes of the reader's own.
    // A parser code c above 22 is reported as 100 + c.
    enum ErrorCode {
        ERROR_NONE = 0,
        ERROR_NO_MEMORY = 1,
        ERROR_SYNTAX = 2,
        ERROR_NO_ELEMENTS = 3,
        ERROR_INVALID_TOKEN = 4,
        ERROR_UNCLOSED_TOKEN = 5,
        ERROR_PARTIAL_CHAR = 6,
        ERROR_TAG_MISMATCH = 7,
        ERROR_DUPLICATE_ATTRIBUTE = 8,
        ERROR_JUNK_AFTER_DOC_ELEMENT = 9,
        ERROR_PARAM_ENTITY_REF = 10,
        ERROR_UNDEFINED_ENTITY = 11,
        ERROR_RECURSIVE_ENTITY_REF = 12,
        ERROR_ASYNC_ENTITY = 13,
        ERROR_BAD_CHAR_REF = 14,
        ERROR_BINARY_ENTITY_REF = 15,
        ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF = 16,
        ERROR_MISPLACED_XML_PI = 17,
        ERROR_UNKNOWN_ENCODING = 18,
        ERROR_INCORRECT_ENCODING = 19,
        ERROR_UNCLOSED_CDATA_SECTION = 20,
        ERROR_EXTERNAL_ENTITY_HANDLING = 21,
        ERROR_NOT_STANDALONE = 22,
        ERROR_FILE_NOT_OPENED = 23,
        ERROR_COMMENT_ENCOUNTERED = 24,
        // Parser codes beyond the classic table: PARSER_CODE_BASE + parser code.
        PARSER_CODE_BASE = 100
    };

    typedef void (*StartElementHandler)(void* userData, const char* name, const char** atts);
    typedef void (*EndElementHandler)(void* userData, const char* name);
    typedef void (*CharacterDataHandler)(void* userData, const char* s, int len);
    typedef void (*ProcessingInstructionHandler)(void* userData, const char* target,
                                                 const char* data);
    typedef void (*CommentHandler)(void* userData, const char* data);
    typedef void (*StartCdataSectionHandler)(void* userData);
    typedef void (*EndCdataSectionHandler)(void* userData);
    typedef void (*UnparsedEntityDeclHandler)(void* userData, const char* entityName,
                                              const char* base, const char* systemId,
                                              const char* publicId, const char* notationName);
    typedef void (*NotationDeclHandler)(void* userData, const char* notationName,
                                        const char* base, const char* systemId,
                                        const char* publicId);
    typedef void (*StartNamespaceDeclHandler)(void* userData, const char* prefix,
                                              const char* uri);
    typedef void (*EndNamespaceDeclHandler)(void* userData, const char* prefix);
    typedef int (*NotStandaloneHandler)(void* userData);
    // The first argument is the parser handle (or the argument set with
    // SetExternalEntityRefHandlerArg).
    typedef int (*ExternalEntityRefHandler)(void* parser, const char* context, const char* base,
                                            const char* systemId, const char* publicId);
    typedef void (*DefaultHandler)(void* userData, const char* s, int len);

    // encoding: name of the document's encoding, or none to let the XML
    // declaration or byte-order mark decide (UTF-8 without them).
    explicit SAX(const char* encoding = nullptr);
    ~SAX();
    SAX(const SAX&) = delete;
    SAX& operator=(const SAX&) = delete;

    // Text of a code; a null text for 0 and for unknown codes.
    static const char* ErrorString(int code);

    void SetElementHandler(StartElementHandler start, EndElementHandler end);
    void SetCharacterDataHandler(CharacterDataHandler handler);
    void SetProcessingInstructionHandler(ProcessingInstructionHandler handler);
    void SetCommentHandler(CommentHandler handler);
    void SetCdataSectionHandler(StartCdataSectionHandler start, EndCdataSectionHandler end);
    void SetUnparsedEntityDeclHandler(UnparsedEntityDeclHandler handler);
    void SetNotationDeclHandler(NotationDeclHandler handler);
    void SetNamespaceDeclHandler(StartNamespaceDeclHandler start, EndNamespaceDeclHandler end);
    void SetNotStandaloneHandler(NotStandaloneHandler handler);
    void SetExternalEntityRefHandler(ExternalEntityRefHandler handler);
    void SetExternalEntityRefHandlerArg(void* arg);
    void SetUserData(void* userData);
    int SetEncoding(const char* encoding);
    void UseParserAsHandlerArg();
    int SetBase(const char* base);
    const char* GetBase();
    int GetSpecifiedAttributeCount();

    // 1 when the piece was accepted, 0 on an error (see GetErrorCode). The
    // end-tag guard throws ERROR_INVALID_TOKEN instead; an exception from a
    // handler stops the parser and leaves Parse after expat has returned.
    int Parse(const char* buffer, int length, int isFinal);
    void* GetBuffer(int length);
    int ParseBuffer(int length, int isFinal);

    int GetCurrentLineNumber();
    int GetCurrentColumnNumber();
    long GetCurrentByteIndex();
    int GetCurrentByteCount();
    int GetErrorCode();
    void DefaultCurrent();
    void SetDefaultHandlerExpand(DefaultHandler handler);
    void SetDefaultHandler(DefaultHandler handler);

    struct Impl;

private:
    friend void testing::ForgetOpenElements(SAX& reader);
    Impl* impl_;
};

}  // namespace sax

extern "C" KOVRA_XML_API_LINUX const char* SAX_VersionId(void);
