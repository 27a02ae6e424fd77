/*
 * Rows come either from addRow or from reload, which reruns one of two queries through a report
 * context on the registered source and reads fields 1 and 2 of each record as key and text. toggle
 * flips showAll before reloading, because reload picks its query from that flag, and flips it back
 * when reload throws or finds no source.
 */
#include "gx/GXRowSource.h"

#include "core/ParseHelper.h"
#include "gx/RecordSource.h"
#include "gx/ReportContext.h"

void GXRowSource::release() {
    if (--refCount < 1) delete this;
}

void GXRowSource::toggle() {
    showAll = !showAll;
    bool reloaded = false;
    try {
        reloaded = reload();
    } catch (...) {
        showAll = !showAll;
        throw;
    }
    if (!reloaded) showAll = !showAll;
}

std::string GXRowSource::cleanKey(const std::string& key) { return ParseHelper::trim(key); }

// Without a tab, find gives npos and the whole line is the key; lineText then gives the empty
// text.
std::string GXRowSource::lineKey(const std::string& line) { return line.substr(0, line.find('\t')); }

std::string GXRowSource::lineText(const std::string& line) {
    size_t tab = line.find('\t');
    return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

std::string GXRowSource::makeLine(const std::string& key, const std::string& text) { return key + "\t" + text; }

void GXRowSource::addRow(const std::string& key, const std::string& text) {
    const std::string k = cleanKey(key);
    keyToText[k] = text;
    lines.push_back(makeLine(k, text));
}

bool GXRowSource::reload() {
    RecordSource* source = getRecordSource();
    if (!source) return false;
    ReportContext ctx(source);
    ctx.setSource(showAll ? allQuery : activeQuery, 0);
    std::map<std::string, std::string> newMap;
    std::vector<std::string> newLines;
    // The optional first row, key "-100", names the mode a toggle would switch to; it goes into
    // lines but never into keyToText.
    if (toggleRow) newLines.push_back(makeLine("-100", showAll ? "<Show Active>" : "<Show All>"));
    while (ctx.next()) {
        const std::string key = cleanKey(ctx.getFieldAt(1));
        const std::string text = ctx.getFieldAt(2);
        newMap[key] = text;
        newLines.push_back(makeLine(key, text));
    }
    keyToText.swap(newMap);
    lines.swap(newLines);
    return true;
}
