// libcurl is set up once for the whole test program, as main() does for the updater.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class CCurlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The tests talk to 127.0.0.1 only; a proxy from the environment must not get in between.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    }
    void TearDown() override { curl_global_cleanup(); }
};

// gtest owns registered environments.
[[maybe_unused]] ::testing::Environment* const g_pCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CCurlEnvironment);

}  // namespace
