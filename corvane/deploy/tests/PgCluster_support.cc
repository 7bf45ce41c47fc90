// The throw-away PostgreSQL cluster of the database layer's tests.
#include "platform/db/tests/PgCluster_support.cc"  // NOLINT(bugprone-suspicious-include)
