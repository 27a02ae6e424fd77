/*
 * Runs a query from a RecordSource and steps through its records, while getField, getNumber and
 * evalExpression read the record under the cursor. Only next() moves the cursor. With tracking on,
 * next() also feeds the sums: its first call sets up the previous-value map, and each later call
 * adds the record being left. addGroupSum registers fields before the walk, getTotal and
 * getGroupSum read the results, and setSource restarts the walk.
 */
#include "gx/ReportContext.h"

#include "core/ParseHelper.h"
#include "gx/ExpEval.h"

ReportContext::ReportContext(RecordSource* src) : source(src) {}

ReportContext::~ReportContext() { dropQuery(); }

void ReportContext::dropQuery() {
    cursor.reset();  // a cursor goes before its statement
    statement.reset();
    rowIndex = -1;
    ended = false;
}

void ReportContext::setSource(const std::string& query, int flag) {
    dropQuery();
    if (!source) return;
    std::unique_ptr<RecordStatement> opened = source->open(query);
    if (!opened) return;
    opened->flag = flag;
    // The cursor is made before either member is set. If cursor() throws, the local statement is
    // destroyed and the context is left with no query.
    std::unique_ptr<RecordCursor> c = opened->cursor();
    statement = std::move(opened);
    cursor = std::move(c);
}

bool ReportContext::next() {
    if (!cursor || ended) return false;
    if (tracking) {
        if (rowIndex == -1) {
            // On the first call, every field of the query and every group field gets an empty
            // previous value. saveRow only updates names already in this map, so these keys decide
            // what fieldChanged can compare.
            previous.clear();
            std::vector<std::string> names;
            cursor->fieldNames(names);
            for (const std::string& n : names) previous[n].clear();
            for (const auto& [field, groups] : groupFields)
                for (const std::string& g : groups) previous[g].clear();
        } else {
            // This adds the record being left, so the last record counts only when a call to
            // next() runs past it.
            addToSums();
        }
    }
    bool moved = false;
    try {
        moved = cursor->next();
    } catch (...) {
        ended = true;  // a failed query adds nothing more
        throw;
    }
    if (!moved) {
        ended = true;
        return false;
    }
    ++rowIndex;
    return true;
}

void ReportContext::addToSums() {
    for (auto& [name, sums] : groupSums) {
        const double v = getNumber(name);
        totals[name] += v;
        if (rowIndex == 0) {
            for (double& s : sums) s = v;
            continue;
        }
        const std::vector<std::string>& groups = groupFields[name];
        bool broken = false;
        // Levels go from outermost to innermost. Once a level's field has changed, that level and
        // each level inside it restart at v. With groups {city, country}, a new country restarts
        // both sums, while a new city in the same country adds to sums[1] and restarts sums[0].
        for (size_t i = sums.size(); i-- > 0;) {
            if (!broken && i < groups.size() && fieldChanged(groups[i])) broken = true;
            if (broken)
                sums[i] = v;
            else
                sums[i] += v;
        }
    }
    // The row is saved after the comparisons, so the next record is compared with this one.
    saveRow();
}

std::string ReportContext::getFieldAt(int index) {
    if (!cursor || ended || rowIndex < 0) return {};
    return cursor->valueAt(index, 0);
}

std::string ReportContext::getField(const std::string& name) {
    // An expression is evaluated even with no current record, and its fields then read as 0.
    if (name.starts_with("!!")) return evalExpression(name.substr(2));
    if (!cursor || ended || rowIndex < 0) return {};
    return cursor->valueOf(name);
}

double ReportContext::getNumber(const std::string& name) {
    return ParseHelper::stod(getField(name), 0.0);
}

std::string ReportContext::evalExpression(const std::string& expression) {
    ExpEval e;
    e.parse(expression);
    std::vector<std::string> names;
    e.getVariableNames(names);
    for (const std::string& n : names) e.setVariable(n, getNumber(n));
    return ParseHelper::dtos(e.evaluate(), -1);
}

bool ReportContext::fieldChanged(const std::string& name) {
    if (rowIndex < 1 || !cursor || ended) return false;
    const auto found = previous.find(name);
    const std::string before = found == previous.end() ? std::string() : found->second;
    return getField(name) != before;
}

void ReportContext::saveRow() {
    for (auto& [name, value] : previous) value = getField(name);
}

void ReportContext::addGroupSum(const std::string& field, const std::vector<std::string>& groups) {
    groupFields[field] = groups;
    // Registering a field again replaces its levels and zeroes its level sums, while emplace
    // leaves an existing total as it was.
    groupSums[field].assign(groups.size(), 0.0);
    totals.emplace(field, 0.0);
}

void ReportContext::clearSums() {
    for (auto& [name, sums] : groupSums) sums.assign(sums.size(), 0.0);
    for (auto& [name, total] : totals) total = 0.0;
}

double ReportContext::getTotal(const std::string& field) const {
    const auto found = totals.find(field);
    return found == totals.end() ? 0.0 : found->second;
}

double ReportContext::getGroupSum(const std::string& field, int level) const {
    const auto found = groupSums.find(field);
    if (found == groupSums.end() || level < 0 || size_t(level) >= found->second.size()) return 0.0;
    return found->second[size_t(level)];
}
