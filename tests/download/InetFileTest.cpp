/*
 * Tests the initial state of CInetFile and how result codes map to error texts. ResultCodeText
 * gives the default connection-failure text for RESULT_OK and for any unknown code. RaiseError
 * stores that text in m_strError and throws CInetFileException carrying the code.
 */
#include <gtest/gtest.h>

#include <string>

#include "BuildSettings.h"
#include "download/InetFile.h"

namespace {

// The text a new job holds, which every unknown code also maps to.
const std::string kDefaultError = "连接服务器失败, 请选择其他服务器进行尝试";

TEST(InetFile, NewJobHasItsInitialValues) {
    const CInetFile job;
    EXPECT_EQ(job.m_strError, kDefaultError);
    // A new job is a file job with no window, no cancel, no start, no byte count, and the built-in
    // fallback server-list URL.
    EXPECT_EQ(job.m_nKind, JOB_FILE);
    EXPECT_FALSE(job.m_bStatusCallback);
    EXPECT_EQ(job.m_hNotifyWnd, nullptr);
    EXPECT_FALSE(job.m_bCancel.load());
    EXPECT_EQ(job.m_nStartCount, 0);
    EXPECT_EQ(job.m_dwBytesDone.load(), 0u);
    EXPECT_EQ(job.m_dwLength, 0u);
    EXPECT_EQ(job.m_strFallbackURL, pellwick::kFallbackServerListUrl);
}

// Every code's text, and what RaiseError stores and throws for it.
TEST(InetFile, ResultCodesAndTheirTexts) {
    const struct {
        int nCode;
        std::string strText;
    } cases[] = {
        {RESULT_OK, kDefaultError},
        {RESULT_BAD_URL, "URL解析错误, 请选择其他服务器进行尝试"},
        {RESULT_NET_FAILURE, "服务器拒绝连接, 请选择其他服务器进行尝试"},
        {RESULT_REDIRECT_FAILED, "重定向失败, 请选择其他服务器进行尝试"},
        {RESULT_BAD_REDIRECT_URL, "重定向URL解析错误, 请选择其他服务器进行尝试"},
        {RESULT_NOT_HTTP, "不是HTTP连接, 请选择其他服务器进行尝试"},
        {RESULT_HTTP_STATUS, "取得服务器文件失败, 请选择其他服务器进行尝试"},
        {RESULT_LOCAL_FILE, "创建本地文件失败"},
        {RESULT_CANCELLED, "主动取消连接"},
        {RESULT_URL_INVALID, "URL不正确"},
        {10, kDefaultError},
        {-1, kDefaultError},
        {0x10009, kDefaultError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCode);
        EXPECT_EQ(ResultCodeText(c.nCode), c.strText);
        CInetFile job;
        // The earlier text shows that RaiseError overwrites m_strError, even for RESULT_OK.
        job.m_strError = "earlier";
        bool bThrown = false;
        try {
            // RaiseError throws for every code, including RESULT_OK and unknown ones.
            job.RaiseError(c.nCode);
        } catch (const CInetFile::CInetFileException& e) {
            bThrown = true;
            EXPECT_EQ(e.m_nCode, c.nCode);
        }
        EXPECT_TRUE(bThrown);
        EXPECT_EQ(job.m_strError, c.strText);
    }
}

}  // namespace
