#include "gx/ReportContext.h"

#include "core/ParseHelper.h"
#include "gx/ExpEval.h"

ReportContext::~ReportContext() {
    cursor.reset();  // the cursor may refer to its statement
    statement.reset();
}

void ReportContext::setSource(const std::string& query, int flag) {
    cursor.reset();
    statement.reset();
    rowIndex = -1;
    atEnd = false;
    if (!source) return;
    statement = source->open(query);
    if (!statement) return;
    statement->flag = flag;
    cursor = statement->cursor();
}

bool ReportContext::next() {
    if (!cursor) return false;
    if (tracking) track();
    if (atEnd) return false;
    if (cursor->next()) {
        ++rowIndex;
        return true;
    }
    atEnd = true;
    return false;
}

void ReportContext::track() {
    if (rowIndex == -1) {
        previous.clear();
        std::vector<std::string> names;
        cursor->getFieldNames(names);
        for (const auto& n : names) previous[n] = "";
        return;
    }
    if (atEnd) return;  // no current record: nothing to add
    for (auto& [name, sums] : groupSums) {
        const double v = getNumber(name);
        totals[name] += v;
        if (rowIndex == 0) {
            for (double& s : sums) s = v;
            continue;
        }
        const std::vector<std::string>& fields = groupFields[name];
        bool broken = false;
        for (size_t level = sums.size(); level-- > 0;) {
            if (!broken) broken = level >= fields.size() || fieldChanged(fields[level]);
            sums[level] = broken ? v : sums[level] + v;
        }
    }
    saveRow();
}

std::string ReportContext::getFieldAt(int index) { return cursor ? cursor->valueAt(index, 0) : ""; }

std::string ReportContext::getField(const std::string& name) {
    if (name.rfind("!!", 0) == 0) return evalExpression(name.substr(2));
    return cursor ? cursor->valueOf(name) : "";
}

double ReportContext::getNumber(const std::string& name) { return ParseHelper::stod(getField(name), 0.0); }

std::string ReportContext::evalExpression(const std::string& expression) {
    ExpEval eval;
    eval.parse(expression);
    std::vector<std::string> names;
    eval.getVariableNames(names);
    for (const auto& n : names) eval.setVariable(n, getNumber(n));
    return ParseHelper::dtos(eval.evaluate(), -1);
}

bool ReportContext::fieldChanged(const std::string& name) {
    if (rowIndex < 1 || !cursor) return false;
    return cursor->valueOf(name) != previous[name];
}

void ReportContext::saveRow() {
    if (!cursor) return;
    for (auto& [name, value] : previous) value = cursor->valueOf(name);
}
