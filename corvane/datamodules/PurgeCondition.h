// What a purge rule of depuracion.xml may put into the statements of a
// purge: the file can be edited by any client through prDepuracion, so its
// names and its extra condition are checked before they reach a statement,
// and then go on as written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane {

// "" when Text may stand as the extra condition of a purge (the restricted
// condition grammar, without ";", comments or sub-queries); otherwise why not.
std::string CheckPurgeCondition(const std::string& Text);

// "" when Table is an identifier naming a table of the carried schema;
// otherwise why not.
std::string CheckPurgeTable(const std::string& Table);
// "" when Column is an identifier; otherwise why not.
std::string CheckPurgeColumn(const std::string& Column);

// Each bare word of Expression (":name" counts as one word) that matches a
// first of Words (any letter case) becomes its second; quoted texts and
// quoted names stay as written.
std::string ReplaceWords(const std::string& Expression,
                         const std::vector<std::pair<std::string, std::string>>& Words);

// The bare words true and false (any letter case) of Expression, outside
// quoted texts and quoted names, written as 1 and 0.
std::string ReplaceBooleanWords(const std::string& Expression);

// A day count of the purge table: "" (blanks around allowed) is 0; false
// when the text is not a whole number of days (negative included).
bool ReadPurgeDays(const std::string& Text, int& Days);

}  // namespace corvane
