#pragma once
#include <memory>
#include <string>
#include <vector>

// The record data source the report support and the selectors read from.
// Columns are counted from 1; a value outside the columns, or read while
// the cursor stands on no record, is the empty text.
class GXCursor {
public:
    virtual ~GXCursor() = default;
    // Moves to the next record; false when there is none.
    virtual bool next() = 0;
    virtual void getFieldNames(std::vector<std::string>& names) = 0;
    virtual std::string valueAt(int column, int flags) = 0;
    virtual std::string valueOf(const std::string& field) = 0;
};

class GXStatement {
public:
    virtual ~GXStatement() = default;
    // A new cursor over the statement's records; it must not outlive the statement.
    virtual std::unique_ptr<GXCursor> cursor() = 0;
    int flag = 0;
};

class GXDataSource {
public:
    virtual ~GXDataSource() = default;
    virtual std::string describe() const = 0;
    // Throws SQLException for a query it cannot answer.
    virtual std::unique_ptr<GXStatement> open(const std::string& query) = 0;
};

// The process's data source (not owned); null when none is registered.
GXDataSource* getGXDataSource();
void setGXDataSource(GXDataSource* source);
