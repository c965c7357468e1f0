// CUpdateFiles::Load: the manifest document read with libxml2 into the collection's entries.
//
// The document is read as a stream (xmlTextReader): each File element is expanded into a small
// tree of its own, read, and freed as the reader moves on, so memory stays small whatever the
// number of entries (a whole tree of a 10,000-entry manifest would take some 70 MB).

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "manifest/ManifestText.h"
#include "manifest/UpdateFiles.h"
#include "system/FileProbe.h"

namespace {

struct CXmlTextReaderFree {
    void operator()(xmlTextReader* pReader) const { xmlFreeTextReader(pReader); }
};
using CXmlTextReaderPtr = std::unique_ptr<xmlTextReader, CXmlTextReaderFree>;

// No network, no external DTD or entity, no entity substitution and the parser's default limits
// (no XML_PARSE_HUGE), so that a hostile document can neither fetch anything nor blow up; and
// nothing printed: the messages go to DropXmlError.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void DropXmlError(void* /*pUserData*/, xmlErrorPtr /*pError*/) {}
void DropGenericXmlError(void* /*pUserData*/, const char* /*pszFormat*/, ...) {}

// Some messages of libxml2 carry no parser context (those of the character decoders, for one) and
// go to the error handlers of the calling thread: while a parse runs they are dropped too. The
// handlers are the thread's own (libxml2 keeps them per thread), so other threads are unaffected.
class CXmlErrorsDropped {
  public:
    CXmlErrorsDropped()
        : m_pfnStructured(xmlStructuredError),
          m_pStructuredContext(xmlStructuredErrorContext),
          m_pfnGeneric(xmlGenericError),
          m_pGenericContext(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, DropXmlError);
        xmlSetGenericErrorFunc(nullptr, DropGenericXmlError);
    }
    ~CXmlErrorsDropped() {
        xmlSetStructuredErrorFunc(m_pStructuredContext, m_pfnStructured);
        xmlSetGenericErrorFunc(m_pGenericContext, m_pfnGeneric);
    }
    CXmlErrorsDropped(const CXmlErrorsDropped&) = delete;
    CXmlErrorsDropped& operator=(const CXmlErrorsDropped&) = delete;

  private:
    xmlStructuredErrorFunc m_pfnStructured;
    void* m_pStructuredContext;
    xmlGenericErrorFunc m_pfnGeneric;
    void* m_pGenericContext;
};

// The child elements of File, in the order in which names are matched.
enum class EField {
    FileName,
    FileMD5,
    FileVersion,
    ProductVersion,
    Length,
    FileDateLow,
    FileDateHigh,
    InstallDir,
    Register,
    ZipFile,
    ForceOverwrite,
    Execute,
    ExecutePar,
    LocalPath,
    URL,
    UserName,
    Password,
};

struct CFieldName {
    const char* pszName;
    EField eField;
};

constexpr std::array<CFieldName, 17> kFields{{
    {"FileName", EField::FileName},
    {"FileMD5", EField::FileMD5},
    {"FileVersion", EField::FileVersion},
    {"ProductVersion", EField::ProductVersion},
    {"Length", EField::Length},
    {"FileDateLow", EField::FileDateLow},
    {"FileDateHigh", EField::FileDateHigh},
    {"InstallDir", EField::InstallDir},
    {"Register", EField::Register},
    {"ZipFile", EField::ZipFile},
    {"ForceOverwrite", EField::ForceOverwrite},
    {"Execute", EField::Execute},
    {"ExecutePar", EField::ExecutePar},
    {"LocalPath", EField::LocalPath},
    {"URL", EField::URL},
    {"UserName", EField::UserName},
    {"Password", EField::Password},
}};

void StoreField(CUpdateFile& file, EField eField, std::string_view value) {
    switch (eField) {
        case EField::FileName:
            file.m_strFileName = value;
            break;
        case EField::FileMD5:
            file.m_strFileMD5 = value;
            break;
        case EField::FileVersion:
            file.m_strFileVersion = value;
            break;
        case EField::ProductVersion:
            file.m_strProductVersion = value;
            break;
        case EField::Length:
            file.m_nLength = ParseManifestNumber(value);
            break;
        case EField::FileDateLow:
            file.m_ftFileDate.dwLowDateTime = ParseManifestNumber(value);
            break;
        case EField::FileDateHigh:
            file.m_ftFileDate.dwHighDateTime = ParseManifestNumber(value);
            break;
        case EField::InstallDir:
            file.m_strInstallDir = value;
            break;
        case EField::Register:
            file.m_bRegister = ParseManifestFlag(value);
            break;
        case EField::ZipFile:
            file.m_bZipFile = ParseManifestFlag(value);
            break;
        case EField::ForceOverwrite:
            file.m_bForceOverwrite = ParseManifestFlag(value);
            break;
        case EField::Execute:
            file.m_bExecute = ParseManifestFlag(value);
            break;
        case EField::ExecutePar:
            file.m_strExecutePar = value;
            break;
        case EField::LocalPath:
            file.m_strLocalPath = value;
            break;
        case EField::URL:
            file.m_strURL = value;
            break;
        case EField::UserName:
            file.m_strUserName = value;
            break;
        case EField::Password:
            file.m_strPassword = value;
            break;
    }
}

// The tag name as the document spells it, with its namespace prefix when it has one.
std::string TagName(const xmlNode* pNode) {
    std::string strName;
    if (pNode->ns != nullptr && pNode->ns->prefix != nullptr) {
        strName = reinterpret_cast<const char*>(pNode->ns->prefix);
        strName += ':';
    }
    strName += reinterpret_cast<const char*>(pNode->name);
    return strName;
}

// Gathers the text content of an element as xmlNodeGetContent would: the text and CDATA of every
// descendant in document order, through references to entities declared in the document. The
// parser keeps references as nodes, so what they add is counted here: a few short entities
// referenced many times could otherwise add up to gigabytes ("quadratic blowup"). Beyond the
// budget of one Load the document is refused.
class CTextGatherer {
  public:
    // False when the entity budget ran out.
    bool Gather(const xmlNode* pElement, std::string& strText) {
        strText.clear();
        return AddNodes(pElement->children, strText, false);
    }

  private:
    static constexpr std::size_t kMaxEntityBytes = 4u << 20;
    static constexpr std::size_t kMaxEntityNodes = 1000000;

    bool AddNodes(const xmlNode* pFirst, std::string& strText, bool bInEntity) {
        for (const xmlNode* pNode = pFirst; pNode != nullptr; pNode = pNode->next) {
            if (bInEntity) {
                if (m_nEntityNodesLeft == 0) {
                    return false;
                }
                --m_nEntityNodesLeft;
            }
            switch (pNode->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (pNode->content != nullptr) {
                        const std::string_view text(reinterpret_cast<const char*>(pNode->content));
                        if (bInEntity) {
                            if (text.size() > m_nEntityBytesLeft) {
                                return false;
                            }
                            m_nEntityBytesLeft -= text.size();
                        }
                        strText += text;
                    }
                    break;
                case XML_ELEMENT_NODE:
                    if (!AddNodes(pNode->children, strText, bInEntity)) {
                        return false;
                    }
                    break;
                case XML_ENTITY_REF_NODE: {
                    // The node's own document, not xmlTextReaderCurrentDoc, which would make
                    // the document ours to free.
                    const xmlEntity* pEntity = xmlGetDocEntity(pNode->doc, pNode->name);
                    if (pEntity != nullptr && !AddNodes(pEntity->children, strText, true)) {
                        return false;
                    }
                    break;
                }
                default:
                    break;  // comments, processing instructions
            }
        }
        return true;
    }

    std::size_t m_nEntityBytesLeft = kMaxEntityBytes;
    std::size_t m_nEntityNodesLeft = kMaxEntityNodes;
};

// Fills the entry from the File element's child elements; a later child of the same name wins.
// False when the text gatherer refuses the document.
bool ReadFileElement(const xmlNode* pElement, CTextGatherer& gatherer, CUpdateFile& file) {
    std::string strText;
    for (const xmlNode* pChild = pElement->children; pChild != nullptr; pChild = pChild->next) {
        if (pChild->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string strName = TagName(pChild);
        for (const CFieldName& field : kFields) {
            if (EqualsNoCaseAscii(strName, field.pszName)) {
                if (!gatherer.Gather(pChild, strText)) {
                    return false;
                }
                StoreField(file, field.eField, TrimAsciiSpace(strText));
                break;
            }
        }
    }
    return true;
}

// Documents declared as GB2312 are written in the Windows code page 936, which extends GB2312
// (GBK); decoding them strictly as GB2312 would reject every character outside it. Returns the
// encoding to read the document with instead of its declaration, or null to follow the
// declaration.
const char* EncodingOverride(const CReadOnlyFile& file) {
    char buffer[512];
    const std::size_t nRead = file.ReadAt(0, buffer, sizeof(buffer));
    const std::string_view head(buffer, nRead);
    if (head.substr(0, 5) != "<?xml") {
        return nullptr;  // no declaration, or a byte order mark: libxml2 decides
    }
    const std::size_t nEnd = head.find("?>");
    if (nEnd == std::string_view::npos) {
        return nullptr;
    }
    const std::string_view decl = head.substr(5, nEnd - 5);
    std::size_t i = decl.find("encoding");
    if (i == std::string_view::npos) {
        return nullptr;
    }
    i += std::strlen("encoding");
    auto skipSpace = [&] {
        while (i < decl.size() &&
               (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) {
            ++i;
        }
    };
    skipSpace();
    if (i >= decl.size() || decl[i] != '=') {
        return nullptr;
    }
    ++i;
    skipSpace();
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) {
        return nullptr;
    }
    const char chQuote = decl[i++];
    const std::size_t nClose = decl.find(chQuote, i);
    if (nClose == std::string_view::npos) {
        return nullptr;
    }
    return EqualsNoCaseAscii(decl.substr(i, nClose - i), "GB2312") ? "CP936" : nullptr;
}

// Whether the reader stands on the start of an entry: an element named exactly File (no prefix)
// below the root.
bool AtFileElement(xmlTextReader* pReader) {
    if (xmlTextReaderNodeType(pReader) != XML_READER_TYPE_ELEMENT ||
        xmlTextReaderDepth(pReader) < 1) {
        return false;
    }
    const xmlChar* pszName = xmlTextReaderConstName(pReader);
    return pszName != nullptr && std::strcmp(reinterpret_cast<const char*>(pszName), "File") == 0;
}

}  // namespace

bool CUpdateFiles::Load(const std::string& strPath) {
    Clear();
    std::lock_guard<std::mutex> lock(m_cs);
    m_vecUnsafeNames.clear();

    CReadOnlyFile file;
    if (!file.Open(strPath)) {
        return false;
    }
    const CXmlErrorsDropped errorsDropped;
    const char* pszEncoding = EncodingOverride(file);
    const int nOptions = kParseOptions | (pszEncoding != nullptr ? XML_PARSE_IGNORE_ENC : 0);
    // The descriptor stays ours: the reader does not close it.
    const CXmlTextReaderPtr pReader(
        xmlReaderForFd(file.Descriptor(), nullptr, pszEncoding, nOptions));
    if (!pReader) {
        return false;
    }
    xmlTextReader* const pXml = pReader.get();
    xmlTextReaderSetStructuredErrorHandler(pXml, DropXmlError, nullptr);

    // A document that turns out to be broken anywhere, even after its last File element, leaves
    // the collection empty.
    const auto fail = [this] {
        ClearLocked();
        m_vecUnsafeNames.clear();
        return false;
    };
    CTextGatherer gatherer;
    // Every File element in document order: an element inside an entry's subtree (a File inside
    // a File) is reached after the entry itself, as getElementsByTagName lists them.
    int nRead = 0;
    while ((nRead = xmlTextReaderRead(pXml)) == 1) {
        if (!AtFileElement(pXml)) {
            continue;
        }
        const xmlNode* pElement = xmlTextReaderExpand(pXml);
        if (pElement == nullptr) {
            return fail();
        }
        try {
            auto pFile = std::make_unique<CUpdateFile>(std::string());
            if (!ReadFileElement(pElement, gatherer, *pFile)) {
                return fail();
            }
            // A manifest comes from outside: an entry that could put its file outside its
            // base directory is left out, and named for the log.
            if (!IsSafeManifestPath(pFile->m_strLocalPath) ||
                !IsSafeManifestPath(pFile->m_strFileName)) {
                m_vecUnsafeNames.push_back(PrintableName(pFile->m_strFileName));
                continue;
            }
            ResolveFilePath(pFile.get());
            m_list.push_back(pFile.get());
            pFile.release();
        } catch (const std::bad_alloc&) {
            return false;  // the entries appended so far stay
        }
    }
    if (nRead != 0) {
        return fail();
    }
    return true;
}
