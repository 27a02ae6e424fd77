#pragma once
#include <wx/string.h>

#include <string>

#include "core/ParseHelper.h"

// Text crosses to the toolkit as wide text; inside the program it is UTF-8.
inline wxString toWx(const std::string& s) { return wxString(ParseHelper::stdToW(s)); }
inline std::string fromWx(const wxString& s) { return ParseHelper::wToStd(s.ToStdWstring()); }
