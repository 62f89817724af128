// The filter language and the shared row executors.
//
// A filter is a JSON object:
//   {"$or"|"$and": {col: {"$eq"|"$ne"|"$like"|"$in"|"$nin"|"$gt"|"$lt": v}},
//    "$sort": [{col: "$asc"|"$desc"}], "$set": {col: v}}
// and becomes an SqlClause: " SET ..", " WHERE (..) ", " ORDER BY ..",
// " LIMIT off,n" (each piece optional, each starting with a blank) plus the
// values of ?1..?N in order. Every value is bound; only ids already read as
// integers, the update stamp and LIMIT numbers are written into SQL text.
//
// A filter that does not parse or is refused is a failure result, never an
// empty clause: no caller can mistake it for "no condition". A condition
// group that reads as empty ({"$or": null}, {"$and": {}}) is refused too;
// only a filter without "$or" and "$and" has no condition, and updates and
// deletes never run on such a filter. A condition on uid (any case) scopes
// one account's rows and never vanishes: one without a known operator or
// with a null operand, one OR-ed with another column, or one in an "$and"
// that an "$or" hides refuses the filter.
//
// Threading: pure functions (the builder reads the clock); callers run on the
// main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/db.h"
#include "models/reply.h"

namespace bv {

using ParamValue = std::variant<int32_t, int64_t, std::string, double, bool, json>;

struct SqlClause {
  std::string sql;
  std::vector<ParamValue> params;
};

// Whole clause: SET, WHERE, ORDER BY, LIMIT. Prints "Error {}\n" on a text
// that does not parse or a refused filter, and returns the refusal.
Result<SqlClause> filter_to_sql(std::string_view filter, int32_t p_num, int32_t p_size, bool bump_revhead);

// The WHERE piece; its first placeholder is ?(start_index + 1).
// The bound pattern of {"$like": operand}: "!", "%" and "_" escaped with
// "!", then a contains test ("50%_off!" -> "%50!%!_off!!%").
std::string like_pattern(const std::string& operand);

Result<SqlClause> where_to_sql(const json& filter, uint64_t start_index);

// The ORDER BY piece.
Result<std::string> sort_to_sql(const json& filter);

// The LIMIT piece: " LIMIT pNum*pSize,pSize" when pNum >= 0 and pSize > 0.
std::string page_to_sql(int32_t p_num, int32_t p_size);

// Bindable values, in order. The clause builders refuse JSON null, arrays and
// objects; one that still comes is dropped with a message.
std::vector<SqlValue> to_sql_params(std::vector<ParamValue> params);

// Binds, steps once and reads a 32-bit count.
Result<int32_t> query_count(Stmt& stmt, const std::vector<SqlValue>& values);

// "SELECT COUNT(*) FROM table" + clause; -1 on any failure or refusal.
int32_t count_rows(Db& db, std::string_view table, std::string_view filter);

// Which rows an update may reach: those its conditions name, or (for the
// store's own writes that mean it) every row of the table.
enum class RowScope { Filtered, EveryRow };

// "UPDATE table" + clause with the revision bump; rows changed, or -1. A
// filter without a condition changes nothing unless the scope is EveryRow.
int32_t update_rows(Db& db, std::string_view table, std::string_view filter_with_set,
                    RowScope scope = RowScope::Filtered);

// Same, for tables without a revision head; never without a condition.
int32_t update_rows_no_bump(Db& db, std::string_view table, std::string_view filter_with_set);

// "DELETE FROM table" + clause; rows deleted, or -1. A filter without a
// condition deletes nothing.
int32_t delete_rows(Db& db, std::string_view table, std::string_view filter);

// Runs `head` + the clause of `filter` + " RETURNING <col>" and gives the
// returned values (one per changed row). A filter that does not parse, is
// refused or holds no condition, or a statement the engine refuses, prints
// "<label> Error: {}" and fails, changing nothing.
Result<std::vector<int64_t>> change_returning(Db& db, const std::string& head, std::string_view filter, bool bump,
                                              const char* label, const char* returning_col);

// One condition of a filter: {"<op>": operand}, e.g. {"$in": [1, 2]}.
json filter_cond(std::string_view op, json operand);

// Whether a parsed filter carries at least one condition.
bool has_condition(const json& filter);

// The note counts of a tree or tag table: "SELECT id,(SELECT COUNT(*) FROM
// <inner>" + the conditions of filter_inner (numbered from ?1) + " AND " (or
// " WHERE ") + "<outer>.id = <inner>.<inner_key>) AS foreign_cnt FROM <outer>"
// + the conditions of filter (numbered on), its sort and the page. Gives
// [[id, count], ...]; a filter that does not parse or is refused, or a
// statement the engine refuses, gives [] and a msg naming why.
Reply count_links(Db& db, const char* outer, const char* inner, const char* inner_key, std::string_view filter,
                  std::string_view filter_inner, int32_t p_num, int32_t p_size);

// "updatedAt" <-> "updated_at", "createdAt" <-> "created_at"; others unchanged.
std::string convert_time_key(std::string_view key);

// Whether a name may be written into SQL text: [A-Za-z_][A-Za-z0-9_]*.
bool is_plain_identifier(std::string_view name);

}  // namespace bv
