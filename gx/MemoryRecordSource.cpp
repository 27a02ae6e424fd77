/*
 * Query texts are trimmed and registered either as tables or as failures; adding to one map erases
 * the key from the other. open checks failures first, then tables, and passes the table's shared
 * pointer to a statement, which shares it with each cursor, so a cursor keeps its table after the
 * statement is gone or the table is replaced. A table can make its cursor throw at a set record,
 * imitating a query that fails partway.
 */
#include "gx/MemoryRecordSource.h"

#include "core/ParseHelper.h"
#include "gx/SQLException.h"

namespace {

using TablePtr = std::shared_ptr<const MemoryRecordSource::Table>;

class MemoryCursor : public RecordCursor {
public:
    explicit MemoryCursor(TablePtr t) : table(std::move(t)) {}

    bool next() override {
        if (ended) return false;
        const int following = row + 1;
        // Example: with failAfter 2, the first two calls move to rows 0 and 1 and the third
        // throws; failAfter 0 throws on the first call. After a throw the cursor is ended, so
        // later calls return false.
        if (table->failAfter >= 0 && following >= table->failAfter) {
            ended = true;
            row = -1;
            throw SQLException(table->failMessage);
        }
        if (following >= int(table->rows.size())) {
            ended = true;
            row = -1;
            return false;
        }
        row = following;
        return true;
    }

    void fieldNames(std::vector<std::string>& names) override { names = table->fields; }

    std::string valueAt(int index, int) override {
        if (row < 0 || index < 1) return {};
        const std::vector<std::string>& r = table->rows[size_t(row)];
        // A value is read only when both the row and the field list reach that column; extra
        // values in a long row stay unseen.
        if (size_t(index) > r.size() || size_t(index) > table->fields.size()) return {};
        return r[size_t(index - 1)];
    }

    std::string valueOf(const std::string& name) override {
        for (size_t i = 0; i < table->fields.size(); ++i)
            if (table->fields[i] == name) return valueAt(int(i) + 1, 0);
        return {};
    }

private:
    TablePtr table;
    int row = -1;
    bool ended = false;
};

class MemoryStatement : public RecordStatement {
public:
    explicit MemoryStatement(TablePtr t) : table(std::move(t)) {}
    std::unique_ptr<RecordCursor> cursor() override { return std::make_unique<MemoryCursor>(table); }

private:
    TablePtr table;
};

}  // namespace

void MemoryRecordSource::addTable(const std::string& query, Table table) {
    const std::string key = ParseHelper::trim(query);
    failures.erase(key);
    tables[key] = std::make_shared<const Table>(std::move(table));
}

void MemoryRecordSource::addTable(const std::string& query, std::vector<std::string> fields,
                                  std::vector<std::vector<std::string>> rows) {
    Table t;
    t.fields = std::move(fields);
    t.rows = std::move(rows);
    addTable(query, std::move(t));
}

void MemoryRecordSource::removeTable(const std::string& query) {
    const std::string key = ParseHelper::trim(query);
    tables.erase(key);
    failures.erase(key);
}

void MemoryRecordSource::addFailure(const std::string& query, const std::string& message) {
    const std::string key = ParseHelper::trim(query);
    tables.erase(key);
    failures[key] = message;
}

std::unique_ptr<RecordStatement> MemoryRecordSource::open(const std::string& query) {
    ++openCount;
    const std::string key = ParseHelper::trim(query);
    const auto failure = failures.find(key);
    if (failure != failures.end()) throw SQLException(failure->second);
    const auto found = tables.find(key);
    // The message quotes the query as passed, before trimming.
    if (found == tables.end()) throw SQLException("Unknown query: " + query);
    return std::make_unique<MemoryStatement>(found->second);
}
