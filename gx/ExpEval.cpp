/*
 * Turns a flat expression into (operator, name) terms and evaluates them from left to right with
 * the values given to the names. parse resets every variable to 0, so setVariable calls count only
 * after it.
 */
#include "gx/ExpEval.h"

#include "core/ParseHelper.h"

void ExpEval::parse(const std::string& expression) {
    terms.clear();
    variables.clear();
    std::vector<std::string> pieces;
    std::vector<int> ends;
    ParseHelper::tokenize(expression, pieces, "/*+-", ends);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const char op = i == 0 ? 0 : char(ends[i - 1]);
        terms.push_back({op, pieces[i]});
        variables[pieces[i]] = 0.0;
    }
}

void ExpEval::getVariableNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& v : variables) names.push_back(v.first);
}

void ExpEval::setVariable(const std::string& name, double value) { variables[name] = value; }

double ExpEval::evaluate() const {
    double acc = 0.0;
    // Example: a=2, b=3, c=4 and "a+b*c" give 2, then 5, then 20; the first term's op 0 takes the
    // default branch.
    for (const Term& t : terms) {
        const auto found = variables.find(t.name);
        const double v = found == variables.end() ? 0.0 : found->second;
        switch (t.op) {
            case '/': acc /= v; break;
            case '*': acc *= v; break;
            case '+': acc += v; break;
            case '-': acc -= v; break;
            default: acc = v; break;
        }
    }
    return acc;
}
