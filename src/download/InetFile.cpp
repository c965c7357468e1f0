/*
 * Maps result codes to the texts a job reports, and runs a job's lifecycle. Start waits out any
 * earlier worker before starting a new one, and destruction cancels the transfer and waits for it.
 */
#include "download/InetFile.h"

#include "BuildSettings.h"

namespace {

// What a job's m_strError holds until a failure stores another text.
constexpr const char kDefaultErrorText[] = "连接服务器失败, 请选择其他服务器进行尝试";

}  // namespace

const char* ResultCodeText(int nCode) {
    switch (nCode) {
        case RESULT_BAD_URL:
            return "URL解析错误, 请选择其他服务器进行尝试";
        case RESULT_NET_FAILURE:
            return "服务器拒绝连接, 请选择其他服务器进行尝试";
        case RESULT_REDIRECT_FAILED:
            return "重定向失败, 请选择其他服务器进行尝试";
        case RESULT_BAD_REDIRECT_URL:
            return "重定向URL解析错误, 请选择其他服务器进行尝试";
        case RESULT_NOT_HTTP:
            return "不是HTTP连接, 请选择其他服务器进行尝试";
        case RESULT_HTTP_STATUS:
            return "取得服务器文件失败, 请选择其他服务器进行尝试";
        case RESULT_LOCAL_FILE:
            return "创建本地文件失败";
        case RESULT_CANCELLED:
            return "主动取消连接";
        case RESULT_URL_INVALID:
            return "URL不正确";
        default:
            return kDefaultErrorText;
    }
}

CInetFile::CInetFile()
    : m_strError(kDefaultErrorText), m_strFallbackURL(pellwick::kFallbackServerListUrl) {}

CInetFile::~CInetFile() {
    // A transfer in its read loop stops after the piece it is writing.
    m_bCancel = true;
    WaitThread();
}

bool CInetFile::Start() {
    ++m_nStartCount;
    // Clearing m_bCancel only after the old worker has stopped keeps a cancel meant for that run
    // from leaking into the new one.
    WaitThread();
    m_bCancel = false;
    return StartThread();
}

void CInetFile::RaiseError(int nCode) {
    // The text is stored before the throw, so the UI can read it after WM_DOWNLOAD_DONE.
    m_strError = ResultCodeText(nCode);
    throw CInetFileException{nCode};
}
