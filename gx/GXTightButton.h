#pragma once
#include <utility>

// A push button without the theme's inner padding and least size, so that a
// picture or a short label still shows on a button only 20 pixels across.
template <class Button>
class GXTightButton : public Button {
public:
    template <class... Args>
    explicit GXTightButton(Args&&... args) : Button(std::forward<Args>(args)...) {
#ifdef __WXGTK3__
        this->GTKApplyCssStyle("* { padding: 0; min-width: 0; min-height: 0; }");
#endif
    }
};
