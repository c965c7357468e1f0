// CUpdateFiles::Load: the manifest document read with libxml2 into the collection's entries.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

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

struct CXmlDocFree {
    void operator()(xmlDoc* pDoc) const { xmlFreeDoc(pDoc); }
};
struct CXmlParserCtxtFree {
    void operator()(xmlParserCtxt* pCtxt) const { xmlFreeParserCtxt(pCtxt); }
};
struct CXmlCharFree {
    void operator()(xmlChar* psz) const { xmlFree(psz); }
};
using CXmlDocPtr = std::unique_ptr<xmlDoc, CXmlDocFree>;
using CXmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, CXmlParserCtxtFree>;
using CXmlCharPtr = std::unique_ptr<xmlChar, CXmlCharFree>;

// No network, no external DTD or entity, no entity substitution and the parser's default limits
// (no XML_PARSE_HUGE), so that a hostile document can neither fetch anything nor blow up; and
// nothing printed: the messages go to DropXmlError.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void DropXmlError(void* /*pUserData*/, xmlErrorPtr /*pError*/) {}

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

// Fills the entry from the File element's child elements; a later child of the same name wins.
void ReadFileElement(const xmlNode* pElement, CUpdateFile& file) {
    for (const xmlNode* pChild = pElement->children; pChild != nullptr; pChild = pChild->next) {
        if (pChild->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string strName = TagName(pChild);
        for (const CFieldName& field : kFields) {
            if (EqualsNoCaseAscii(strName, field.pszName)) {
                const CXmlCharPtr pszText(xmlNodeGetContent(pChild));
                const std::string_view text =
                    pszText ? std::string_view(reinterpret_cast<const char*>(pszText.get()))
                            : std::string_view();
                StoreField(file, field.eField, TrimAsciiSpace(text));
                break;
            }
        }
    }
}

// The next element after pNode in document order within the subtree of pRoot, descending into
// element children only (an entity reference's content is the entity's, not the document's).
const xmlNode* NextElement(const xmlNode* pNode, const xmlNode* pRoot) {
    for (const xmlNode* pChild = pNode->children; pChild != nullptr; pChild = pChild->next) {
        if (pChild->type == XML_ELEMENT_NODE) {
            return pChild;
        }
    }
    while (pNode != pRoot) {
        for (const xmlNode* pSibling = pNode->next; pSibling != nullptr;
             pSibling = pSibling->next) {
            if (pSibling->type == XML_ELEMENT_NODE) {
                return pSibling;
            }
        }
        pNode = pNode->parent;
    }
    return nullptr;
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

// Parses the whole document; null when it cannot be read or is not well-formed.
CXmlDocPtr ParseDocument(const std::string& strPath) {
    CReadOnlyFile file;
    if (!file.Open(strPath)) {
        return nullptr;
    }
    CXmlParserCtxtPtr pCtxt(xmlNewParserCtxt());
    if (!pCtxt || pCtxt->sax == nullptr) {
        return nullptr;
    }
    // Messages of this parse go to our own handler on this context (not the global one, which
    // other threads may use at the same time).
    pCtxt->sax->serror = DropXmlError;
    pCtxt->sax->initialized = XML_SAX2_MAGIC;
    const char* pszEncoding = EncodingOverride(file);
    const int nOptions = kParseOptions | (pszEncoding != nullptr ? XML_PARSE_IGNORE_ENC : 0);
    // The descriptor stays ours: libxml2 does not close it.
    CXmlDocPtr pDoc(xmlCtxtReadFd(pCtxt.get(), file.Descriptor(), nullptr, pszEncoding, nOptions));
    if (!pDoc || !pCtxt->wellFormed) {
        return nullptr;
    }
    return pDoc;
}

}  // namespace

bool CUpdateFiles::Load(const std::string& strPath) {
    Clear();
    std::lock_guard<std::mutex> lock(m_cs);
    m_vecUnsafeNames.clear();

    const CXmlDocPtr pDoc = ParseDocument(strPath);
    if (!pDoc) {
        return false;
    }
    const xmlNode* pRoot = xmlDocGetRootElement(pDoc.get());
    if (pRoot == nullptr) {
        return false;
    }
    // Every element named exactly File below the root, at any depth, in document order.
    for (const xmlNode* pNode = NextElement(pRoot, pRoot); pNode != nullptr;
         pNode = NextElement(pNode, pRoot)) {
        if (pNode->ns != nullptr && pNode->ns->prefix != nullptr) {
            continue;
        }
        if (std::strcmp(reinterpret_cast<const char*>(pNode->name), "File") != 0) {
            continue;
        }
        try {
            auto pFile = std::make_unique<CUpdateFile>(std::string());
            ReadFileElement(pNode, *pFile);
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
    return true;
}
