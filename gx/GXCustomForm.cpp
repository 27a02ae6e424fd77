#include "gx/GXCustomForm.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/sizer.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXField.h"
#include "gx/GXGlobals.h"
#include "gx/GXMessage.h"
#include "gx/GXStatic.h"
#include "net/HttpHelper.h"

namespace {

// A new file only this user can read, made without following any existing name.
std::string writeTempFile(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir == '/' ? dir : "/tmp") + "/zorvik-report-XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw OMException("can't create a report file: " + std::string(std::strerror(errno)));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            throw OMException("can't write " + path + ": " + why);
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw OMException("can't write " + path);
    }
    return path;
}

// An absolute http(s) address split into its parts; false for anything else.
bool splitServer(const std::string& s, bool& https, std::string& host, int& port, std::string& path) {
    size_t start = 0;
    if (ParseHelper::startsWith(s, "http://", true)) {
        https = false;
        start = 7;
    } else if (ParseHelper::startsWith(s, "https://", true)) {
        https = true;
        start = 8;
    } else {
        return false;
    }
    const size_t slash = s.find('/', start);
    std::string authority = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    path = slash == std::string::npos ? "" : s.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    port = https ? 443 : 80;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        port = ParseHelper::stoi(authority.substr(colon + 1), -1);
        authority.resize(colon);
        if (port < 1 || port > 65535) return false;
    }
    host = authority;
    return !host.empty() && host.find_first_of("@ \t\r\n") == std::string::npos;
}

}  // namespace

GXCustomForm::GXCustomForm(wxWindow* parent, const std::string& title, const std::string&)
    : GXDialog(parent, title, wxDefaultPosition, wxSize(300, 400), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {}

GXCustomForm::~GXCustomForm() { getGXAppState()->saveFormKey(this); }

void GXCustomForm::addItem(const std::string& name, const std::string& prompt, const std::string& key, int type,
                           int, int y, int w, int h, const std::map<std::string, std::string>* events) {
    GXFormField f;
    f.name = name;
    f.prompt = prompt;
    f.key = key;
    f.type = type;
    f.x = 10;
    f.y = y;
    f.w = w;
    f.h = h;
    if (events) f.events = *events;
    items.push_back(f);
}

void GXCustomForm::addButton(const std::string& action, const std::string& label) {
    addItem(label, action, "", GXFT_BUTTON, 0, 0, 0, 0);
}

void GXCustomForm::addCheckBox(const std::string& name, const std::string& prompt, int x, int y, int w, int h) {
    addItem(name, prompt, "", GXFT_CHECKBOX, x, y, w, h);
}

void GXCustomForm::addTextBox(const std::string& name, const std::string& text, int x, int y, int w, int h) {
    addItem(name, "", "", GXFT_TEXTBOX, x, y, w, h);
    items.back().text = text;
}

void GXCustomForm::addRowBreak() {
    GXFormField f;
    f.type = GXFT_ROWBREAK;
    items.push_back(f);
}

std::string GXCustomForm::getValue(const std::string& name) const {
    for (const auto& f : items) {
        if (f.name != name) continue;
        if (f.type == GXFT_HIDDEN) return f.text;
        return f.control ? f.control->getKey() : "error!";
    }
    return "error!";
}

void GXCustomForm::setValues(const std::string& text, int) {
    if (text.empty()) return;
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, "\t");
    for (size_t i = 0; i < pieces.size() && i < items.size(); ++i)
        if (items[i].control) items[i].control->setKey(pieces[i]);
    refreshShowingErrors();
}

bool GXCustomForm::handleGXEvent(void*, const std::string& event, const std::string&) {
    if (event == "refresh") refreshShowingErrors();
    return true;
}

void GXCustomForm::onButton(wxCommandEvent& event) {
    GXDialog::onButton(event);
    if (event.GetSkipped()) return;
    const std::string* action = gxButtonAction(event.GetEventObject());
    if (action && *action == "refresh") refreshShowingErrors();
}

void GXCustomForm::refreshShowingErrors() {
    try {
        refreshReport();
    } catch (const OMException& e) {
        GXMessage::box(e.message);
    }
}

bool GXCustomForm::prepare() {
    GXDialog::prepare();
    buildControls();
    layout();
    refreshReport();
    if (GetSize().x < 100) SetSize(300, 200);
    return true;
}

void GXCustomForm::dropControls() {
    for (auto& f : items) {
        if (auto* w = dynamic_cast<wxWindow*>(f.control)) w->Destroy();
        if (f.label) f.label->Destroy();
        f.control = nullptr;
        f.label = nullptr;
        f.window = nullptr;
    }
}

void GXCustomForm::buildControls() {
    dropControls();  // a second showing makes them anew
    mainSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* row = nullptr;
    bool focused = false;
    for (size_t i = 0; i < items.size(); ++i) {
        GXFormField& f = items[i];
        if (f.type == GXFT_ROWBREAK) {
            if (row) mainSizer->Add(row, 0, 0, 0);
            row = new wxBoxSizer(wxHORIZONTAL);
            continue;
        }
        f.createControl(this, row);
        if (f.control) {
            f.control->setKey(f.key);
            f.control->setValue(f.text);
        }
        if (!focused && f.window) {
            f.window->SetFocus();
            focused = true;
        }
    }
    if (row) mainSizer->Add(row, 0, 0, 0);
    SetSizer(mainSizer);
    Fit();
}

void GXCustomForm::layout() {
    if (mainSizer) return;
    GXDialog::layout();
    for (auto& f : items) f.moveLabel();
}

void GXCustomForm::refreshReport() {
    for (auto& f : items) {
        if (f.type != GXFT_REPORT) continue;
        GXGlobals* g = getGXGlobals();
        bool https = false;
        std::string host, base;
        int port = 0;
        if (!splitServer(g->reportServer, https, host, port, base))
            throw OMException("The report server must be an http or https address: " + g->reportServer);
        HttpHelper http;
        http.setCookies(g->cookies);
        http.https = https;
        const std::string body = http.request(host, port, base + reportPath + "?dw=glines&rid=21&params=", "", 10000);
        const std::string previous = reportFile;
        reportFile = writeTempFile(body);
        if (!previous.empty()) ::unlink(previous.c_str());
    }
}

bool GXGlobals::showMessage(int n) {
    if (n < 0 || n >= int(messages.size())) throw OMException("Message doesn't exist");
    const GXMessElement entry = messages[size_t(n)];
    if (!entry.show) return true;
    GXCustomForm form(mainWindow, "Form", "GXCustomForm");
    form.removeBottomButton("ok");
    form.removeBottomButton("cancel");
    form.SetTitle("Warning");
    form.addRowBreak();
    form.addTextBox("m", entry.text, 10, 10, 350, 100);
    form.addRowBreak();
    form.addCheckBox("c", "Don't display this again.", 10, 120, 400, 20);
    form.addRowBreak();
    form.addButton("ok", "OK");
    form.addButton("cancel", "Cancel");
    if (form.showModal() != GXDialog::kOk) return false;
    if (form.isTrue("c")) messages[size_t(n)].show = false;
    return true;
}
