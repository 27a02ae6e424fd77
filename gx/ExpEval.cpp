#include "gx/ExpEval.h"

#include "core/ParseHelper.h"

void ExpEval::parse(const std::string& expression) {
    terms.clear();
    variables.clear();
    std::vector<std::string> pieces;
    std::vector<int> ends;
    ParseHelper::tokenize(expression, pieces, "/*+-", ends);
    for (size_t i = 0; i < pieces.size(); ++i) {
        terms.push_back({i == 0 ? char(0) : char(ends[i - 1]), pieces[i]});
        variables[pieces[i]] = 0.0;
    }
}

void ExpEval::getVariableNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& v : variables) names.push_back(v.first);
}

double ExpEval::evaluate() const {
    double acc = 0.0;
    for (const auto& t : terms) {
        auto it = variables.find(t.name);
        const double v = it == variables.end() ? 0.0 : it->second;
        switch (t.op) {
            case 0: acc = v; break;
            case '/': acc /= v; break;
            case '*': acc *= v; break;
            case '+': acc += v; break;
            case '-': acc -= v; break;
        }
    }
    return acc;
}
