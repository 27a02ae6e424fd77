#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gx/RecordSource.h"

// Walks the records of a query one at a time and reads the current record's
// values. With tracking on, next() also keeps a running total per registered
// field and one sum per group level, restarted when that level's group field
// changes value. A field name starting with "!!" is an expression (ExpEval)
// over other fields of the current record.
class ReportContext {
public:
    // source is not owned and may be null (no query can be set then).
    explicit ReportContext(RecordSource* source);
    virtual ~ReportContext();
    ReportContext(const ReportContext&) = delete;
    ReportContext& operator=(const ReportContext&) = delete;

    // Drops the current query and opens this one, before its first record.
    // What the source throws passes on; the context then has no query.
    void setSource(const std::string& query, int flag);
    // Moves to the next record; false without a query or past the last
    // record. With tracking on, first adds the record it leaves to the sums.
    bool next();
    // Values of the current record; the empty text when there is none.
    // Columns count from 1.
    std::string getFieldAt(int index);
    std::string getField(const std::string& name);
    // The field as a number; 0 when it does not read as one.
    double getNumber(const std::string& name);
    // The expression's value over the current record, as %.17g text.
    std::string evalExpression(const std::string& expression);
    // Whether the field's value differs from the previous record's; false
    // on the first record and when there is no current record.
    bool fieldChanged(const std::string& name);
    // Remembers the current values of the fields fieldChanged compares.
    void saveRow();

    // Report arithmetic. groupFields lists one group field per level, the
    // innermost first: a change of a level's field restarts that level and
    // every level inside it.
    void setTracking(bool on) { tracking = on; }
    void addGroupSum(const std::string& field, const std::vector<std::string>& groupFields);
    // Sets every total and group sum back to 0.
    void clearSums();
    double getTotal(const std::string& field) const;
    // Sum of the level's group so far; 0 for an unknown field or level.
    double getGroupSum(const std::string& field, int level) const;
    int getRowIndex() const { return rowIndex; }

private:
    RecordSource* source;
    std::unique_ptr<RecordStatement> statement;
    std::unique_ptr<RecordCursor> cursor;
    int rowIndex = -1;
    bool ended = false;
    bool tracking = false;
    std::map<std::string, std::vector<std::string>> groupFields;
    std::map<std::string, std::vector<double>> groupSums;
    std::map<std::string, double> totals;
    std::map<std::string, std::string> previous;

    void dropQuery();
    void addToSums();
};
