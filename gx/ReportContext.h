#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gx/DataSource.h"

// Walks the records of a query, reading values by column or field name, and
// keeps running totals and group sums while it walks.
class ReportContext {
public:
    explicit ReportContext(GXDataSource* source) : source(source) {}
    virtual ~ReportContext();

    // Starts a query; what the source throws passes to the caller.
    void setSource(const std::string& query, int flag);
    bool next();
    std::string getFieldAt(int index);
    std::string getField(const std::string& name);
    double getNumber(const std::string& name);
    std::string evalExpression(const std::string& expression);
    bool fieldChanged(const std::string& name);
    void saveRow();

    GXDataSource* source;
    std::unique_ptr<GXStatement> statement;
    std::unique_ptr<GXCursor> cursor;
    int rowIndex = -1;
    bool tracking = false;
    std::map<std::string, std::vector<std::string>> groupFields;
    std::map<std::string, std::vector<double>> groupSums;
    std::map<std::string, double> totals;
    std::map<std::string, std::string> previous;

private:
    void track();
    bool atEnd = false;  // the cursor has run past its last record
};
