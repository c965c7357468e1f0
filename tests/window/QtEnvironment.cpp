// One QApplication for the whole test program (Qt allows one per process).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

class CQtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        m_pApp = std::make_unique<QApplication>(m_argc, m_argv);
        // As in the program: only the dialog's end ends a run.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_pApp.reset(); }

  private:
    int m_argc = 1;
    char m_szName[16] = "test_window";
    char* m_argv[2] = {m_szName, nullptr};
    std::unique_ptr<QApplication> m_pApp;
};

// gtest owns the environment.
[[maybe_unused]] ::testing::Environment* const g_pQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace
