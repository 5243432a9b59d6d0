#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// The finance journal ~/.zentova/user_data/hledger/journal.journal: hledger queries, appended
// entries and in-place edits, every write under one lock shared by every process. Values written
// into the journal never carry line breaks or blank runs, and amounts always parse.
namespace zentova::infra::tools::managed {

using domain::tools::ToolOutput;

Result<std::filesystem::path, std::string> default_hledger_journal_path();

// "$" in front of a plain number; a text with a currency sign or a commodity name is kept.
std::string normalize_currency_amount(std::string_view text);
// Lower-case ASCII letters, digits, "-" and "_" only; "misc" when nothing is left.
std::string sanitize_ledger_component(std::string_view text);
// today/yesterday/tomorrow or YYYY-MM-DD (month and day may lack their leading zero).
Result<std::string, std::string> normalize_finance_entry_date(std::string_view text);
// A new entry (header, two postings, blank line) from an existing one and the update fields.
Result<std::string, std::string> rewrite_finance_entry(std::string_view entry,
                                                       const nlohmann::json& input);
std::string normalize_ledger_entry_block(std::string_view text);
// White-space runs (line breaks included) as one blank, trimmed.
std::string collapse_white_space(std::string_view text);

ToolOutput hledger_command(const nlohmann::json& input,
                           const std::optional<std::string>& working_dir);
ToolOutput run_finance_query(std::vector<std::string> args,
                             const std::optional<std::string>& working_dir, std::string_view label);
ToolOutput update_finance(const nlohmann::json& input);
ToolOutput finance(const nlohmann::json& input, const std::optional<std::string>& working_dir);

}  // namespace zentova::infra::tools::managed
