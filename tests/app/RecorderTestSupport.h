#pragma once
// Starts a recording of the main window in this process with a sound source
// of the test's own as its loopback source.
#include <string>

#include "app/MyFrame.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"

namespace apptest {

// A 200 x 200 recording at 20 fps into target; returns the window's own
// source, to be put back before the window goes.
inline CSound* startWithSource(MyFrame* frame, CSound* source, const std::string& target) {
    CSound* real = frame->primarySource;
    frame->primarySource = source;
    frame->targetPicker->setValue(target);
    frame->frameRateEdit->setValue("20");
    frame->loc1Edit->setValue("0,0");
    frame->loc2Edit->setValue("199,199");
    frame->startCapture(false);
    return real;
}

}  // namespace apptest
