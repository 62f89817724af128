// The `state` table: the interface state of each account (pane sizes,
// divide and assistant modes, what the navigation and the current list show
// and how they sort, the current note, notebook and tag, the theme, the
// assistant's settings, the chat read mark), one row per account identity
// (`uid` is unique), with the revision pair that the state reconciliation
// compares with the server's copy.
//
// Columns (37): id, uid, width, height, notebook_width, notelist_width,
// chat_width, chat_list_width, chat_input_height, divide_mode,
// chat_show_mode, nav_type, nav_notebook_id, nav_tag_id, nav_view_mode,
// nav_sort_by, nav_sort_order, nav_searching_key, cur_note_id, cur_nav_type,
// cur_notebook_id, cur_tag_id, cur_sort_by, cur_sort_order,
// cur_searching_key, cur_view_mode, last_is_nav, theme, color_id,
// ai_topic_id, ai_always_new_topic, ai_selected_models, chat_read_head,
// revhead, rev_offline, updated_at, created_at.
//
// A record is the row as stored (JSON object in column order). The sort
// columns hold the other spelling of the time-column names ("updated_at" is
// stored "updatedAt") and `ai_selected_models` holds JSON text; the reply
// form (`state_to_json`) turns both back.
//
// Replies: init answers data []; insert answers the rows written and
// "Total Num/Ok Num/Err Num/Exists Num/Exists States"; find the rows; update,
// delete and count a number, -1 on failure with a message.
//
// Threading: main thread only; the module's connection slot takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& state_table();

// A fresh state with the table's defaults: a drawn id when with_id (else 0).
json new_state(bool with_id);

// The reply form of a stored record.
json state_to_json(const json& state);

Reply init_table_state(const std::string& db_dir, const std::string& is_pro);
Reply insert_states(const std::string& states_json);
Reply find_states(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_states(const std::string& filter_with_set);
// Two update_states in one transaction, so that one write reaches the disk:
// the second only when the first changed a row. The reply is the last
// update's; when the second changes no row or fails, the first is taken
// back too.
Reply update_states_together(const std::string& filter_with_set, const std::string& then_with_set);
Reply delete_states(const std::string& filter);
Reply count_states(const std::string& filter);

}  // namespace bv
