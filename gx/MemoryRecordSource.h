#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gx/RecordSource.h"

// A data source that answers each known query text with a prepared table.
// Query texts are only looked up (after trimming blanks), never executed.
// Its cursors may outlive their statement.
class MemoryRecordSource : public RecordSource {
public:
    struct Table {
        std::vector<std::string> fields;
        // One value per field; a short row reads as empty texts at its end.
        std::vector<std::vector<std::string>> rows;
        // When not negative, the cursor throws SQLException(failMessage)
        // when asked for the record after this many.
        int failAfter = -1;
        std::string failMessage;
    };

    // Adds or replaces the table answering query. Open statements keep the
    // table they were opened on.
    void addTable(const std::string& query, Table table);
    void addTable(const std::string& query, std::vector<std::string> fields,
                  std::vector<std::vector<std::string>> rows);
    void removeTable(const std::string& query);
    // Opening query throws SQLException(message).
    void addFailure(const std::string& query, const std::string& message);

    // Throws SQLException("Unknown query: " + query) for a text without a table.
    std::unique_ptr<RecordStatement> open(const std::string& query) override;

    // How many times open() was asked, successful or not.
    int openCount = 0;

private:
    std::map<std::string, std::shared_ptr<const Table>> tables;
    std::map<std::string, std::string> failures;
};
