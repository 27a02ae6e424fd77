/*
 * open looks the query text up and hands a copy of its table to a statement; that statement's
 * cursors walk the copy by reference, so a cursor is usable only while its statement lives. The
 * file also keeps the process-wide GXDataSource pointer, which it neither owns nor deletes.
 */
#include "gx/MemoryDataSource.h"

#include "gx/SQLException.h"

namespace {

GXDataSource* g_source = nullptr;

class MemoryCursor : public GXCursor {
public:
    explicit MemoryCursor(const MemoryDataSource::Table& t) : table(t) {}
    bool next() override {
        // row starts at -1 and stops at the row count, so after the end each further call returns
        // false and values read empty.
        if (row < long(table.rows.size())) ++row;
        return row < long(table.rows.size());
    }
    void getFieldNames(std::vector<std::string>& names) override { names = table.fields; }
    std::string valueAt(int column, int) override {
        if (row < 0 || row >= long(table.rows.size())) return "";
        const auto& r = table.rows[size_t(row)];
        // Column 1 is r[0]; 0, negatives and columns past a short row give the empty text.
        if (column < 1 || size_t(column) > r.size()) return "";
        return r[size_t(column - 1)];
    }
    std::string valueOf(const std::string& field) override {
        for (size_t i = 0; i < table.fields.size(); ++i)
            if (table.fields[i] == field) return valueAt(int(i) + 1, 0);
        return "";
    }

private:
    const MemoryDataSource::Table& table;
    long row = -1;
};

class MemoryStatement : public GXStatement {
public:
    explicit MemoryStatement(MemoryDataSource::Table t) : table(std::move(t)) {}
    std::unique_ptr<GXCursor> cursor() override { return std::make_unique<MemoryCursor>(table); }

private:
    MemoryDataSource::Table table;  // a copy: later changes to the source do not disturb a walk
};

}  // namespace

GXDataSource* getGXDataSource() { return g_source; }
void setGXDataSource(GXDataSource* source) { g_source = source; }

std::unique_ptr<GXStatement> MemoryDataSource::open(const std::string& query) {
    auto it = tables.find(query);
    if (it == tables.end()) throw SQLException("no such query: " + query);
    return std::make_unique<MemoryStatement>(it->second);
}
