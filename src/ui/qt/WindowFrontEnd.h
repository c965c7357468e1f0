// CWindowApplication: the Qt application and the window front end, for a main() that includes no
// Qt header. Construct it on the main thread before any other thread starts and keep it for as
// long as the dialog runs; its front end shows the update dialog in the skinned window.
//
// UI thread only. argc and argv are borrowed for the object's life, as QApplication needs; Qt
// takes its own options (-platform, -display, ...) out of them.
#pragma once

#include <memory>

class CFrontEnd;

class CWindowApplication {
  public:
    CWindowApplication(int& argc, char** argv);
    ~CWindowApplication();
    CWindowApplication(const CWindowApplication&) = delete;
    CWindowApplication& operator=(const CWindowApplication&) = delete;

    // The window front end; lives as long as this object.
    CFrontEnd& FrontEnd();

  private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
