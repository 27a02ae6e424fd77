#pragma once
#include <map>
#include <string>
#include <vector>

// Variables joined by / * + -, applied strictly from left to right:
// a+b*c is (a+b)*c. Division by zero gives an infinity or not-a-number.
class ExpEval {
public:
    virtual ~ExpEval() = default;

    // Replaces the terms; every name becomes a variable of value 0. Names
    // are kept exactly, blanks included; a run of operators counts as its
    // first one.
    void parse(const std::string& expression);
    // Replaces names with every variable name, sorted.
    void getVariableNames(std::vector<std::string>& names) const;
    void setVariable(const std::string& name, double value);
    double evaluate() const;

private:
    struct Term {
        char op;  // 0 for the first term
        std::string name;
    };
    std::vector<Term> terms;
    std::map<std::string, double> variables;
};
