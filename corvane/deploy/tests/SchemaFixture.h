// Test support: the catalog answers of a server whose database holds exactly
// a given schema (tables with their columns, keys and indexes, views,
// functions, users), in the form SQL Server reports them: defaults in
// parentheses ("((0))", "('*')"), lengths of fixed types, view and function
// texts. Queries of dependencies and owned objects get empty answers.
#pragma once

#include <string>

#include "corvane/deploy/CarriedSchema.h"
#include "corvane/deploy/tests/CatalogFixture.h"

namespace deploy::testing {

// Adds the answers to `fixture`. Without `withDatabase` the server lists no
// database of that name (it has only master).
void AddSchemaAnswers(TCatalogFixture& fixture, const TCarriedSchema& schema, const std::string& database = "vorten",
                      bool withDatabase = true);
TCatalogFixture SchemaFixture(const TCarriedSchema& schema, const std::string& database = "vorten",
                              bool withDatabase = true);

// The catalog's form of a carried default.
std::string CatalogDefault(const std::string& carried);

// The server's answer listing the databases.
TFixtureAnswer DatabaseList(const std::string& database, bool withDatabase);

}  // namespace deploy::testing
