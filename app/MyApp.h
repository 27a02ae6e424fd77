#pragma once
#include <string>
#include <vector>

#include <wx/app.h>

// The application object: reads "-t target" and opens the main window.
class MyApp : public wxApp {
public:
    ~MyApp() override = default;
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;

    // The "-t" scan: at the first argument starting with "-t" (any letter
    // case) the next one is the target and the count is cut after it.
    // Returns the target, empty when there is none.
    static std::string scanTarget(int& argc, const std::vector<std::string>& args);

private:
    // The session ends: the window closes as on a signal, asking nothing.
    void onSessionEnd(wxCloseEvent& event);
};
