#pragma once
#include <map>
#include <string>
#include <vector>

// Variables joined by / * + -, applied strictly from left to right.
class ExpEval {
public:
    struct Term {
        char op;  // 0 for the first term
        std::string name;
    };

    virtual ~ExpEval() = default;
    void parse(const std::string& expression);
    void getVariableNames(std::vector<std::string>& names) const;
    void setVariable(const std::string& name, double value) { variables[name] = value; }
    double evaluate() const;

    std::vector<Term> terms;
    std::map<std::string, double> variables;
};
