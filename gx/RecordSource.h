#pragma once
#include <memory>
#include <string>
#include <vector>

// A record data source as the report context and the combo family use it:
// a query text opens a statement, the statement gives a cursor, and the
// cursor steps through records whose values are read by column and by field
// name. Failures are thrown as SQLException.

// Steps through the records of one statement. Before the first next() and
// after next() has returned false there is no current record; reading a
// value then gives the empty text.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    // Moves to the next record; false when there is none.
    virtual bool next() = 0;
    // Replaces names with the field names of the records, in column order.
    virtual void fieldNames(std::vector<std::string>& names) = 0;
    // Value in column index of the current record. Columns count from 1, as
    // in SQL; index 0 or past the last column gives the empty text. options
    // is reserved (callers pass 0).
    virtual std::string valueAt(int index, int options) = 0;
    // Value of the named field of the current record; the empty text for a
    // name the records do not have.
    virtual std::string valueOf(const std::string& name) = 0;
};

// One opened query. Its cursors are deleted before it.
class RecordStatement {
public:
    virtual ~RecordStatement() = default;
    // A new cursor over the statement's records, starting before the first.
    virtual std::unique_ptr<RecordCursor> cursor() = 0;
    // Set by ReportContext::setSource; its meaning is the source's own.
    int flag = 0;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Opens a query; throws SQLException when the source cannot run it.
    virtual std::unique_ptr<RecordStatement> open(const std::string& query) = 0;
};

// The process's data source, from which the combo family fills its lists.
// Empty unless an embedder registers one; the slot does not own the source,
// whose owner clears the slot before deleting it. User-interface thread only.
RecordSource* getRecordSource();
void setRecordSource(RecordSource* source);
