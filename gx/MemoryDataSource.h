#pragma once
#include <map>
#include <string>
#include <vector>

#include "gx/DataSource.h"

// A data source whose queries are names of tables prepared in memory: the
// query text is only looked up, never interpreted.
class MemoryDataSource : public GXDataSource {
public:
    struct Table {
        std::vector<std::string> fields;
        std::vector<std::vector<std::string>> rows;
    };

    void addTable(const std::string& query, Table table) { tables[query] = std::move(table); }
    std::string describe() const override { return "memory"; }
    // Throws SQLException "no such query: <query>" for an unknown query.
    std::unique_ptr<GXStatement> open(const std::string& query) override;

    std::map<std::string, Table> tables;
};
