#include "desktop/infrastructure/tools/process_operations/finance.hpp"

#include <date/date.h>

#include <algorithm>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/process_operations/argument_screen.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/user_data_git.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDateFormatError =
    "Finance date must be in YYYY-MM-DD format (for example 2026-03-11).";

fs::path finance_lock_path() { return app_root_dir() / "user_data-finance"; }

std::optional<std::string> nonblank_string(const nlohmann::json& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  std::string value = collapse_white_space(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_dated_header(std::string_view line) {
  if (line.size() < 11) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if ((i == 4 || i == 7) ? line[i] != '-' : !digit) return false;
  }
  return line[10] == ' ';
}

struct Block {
  std::size_t begin, end;
};

std::vector<Block> entry_blocks(std::string_view content) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    if (is_dated_header(content.substr(pos, end - pos))) starts.push_back(pos);
    pos = end + 1;
  }
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    blocks.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : content.size()});
  }
  return blocks;
}

// A posting's account and amount: hledger ends the account at two blanks or a tab.
struct Posting {
  std::string account;
  std::optional<std::string> amount;
};

Posting parse_posting(std::string_view line) {
  std::string_view text = core::trim_view(line);
  Posting posting;
  std::size_t split = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t' || (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ')) {
      split = i;
      break;
    }
  }
  posting.account = std::string(text.substr(0, split));
  if (split != std::string_view::npos) {
    std::string_view rest = text.substr(split);
    rest = rest.substr(0, rest.find(';'));
    std::string amount = core::trim(rest);
    if (!amount.empty()) posting.amount = std::move(amount);
  }
  return posting;
}

std::string entry_text(bool expense, const std::string& date, const std::string& description,
                       const std::string& category, const std::string& amount,
                       const std::string& account) {
  if (expense) {
    return date + " " + description + "\n    expenses:" + category + "  " + amount + "\n    " +
           account + "\n\n";
  }
  return date + " " + description + "\n    " + account + "  " + amount +
         "\n    income:" + category + "\n\n";
}

Result<std::string, std::string> read_journal(const fs::path& path) {
  auto text = core::read_utf8_file(path);
  if (!text) {
    return tl::unexpected("Failed to read finance journal " + path_text(path) + ": " +
                          text.error());
  }
  return text;
}

ToolOutput update_locked(const nlohmann::json& input, const fs::path& path) {
  auto content = read_journal(path);
  if (!content) return ToolOutput::error(content.error());
  const std::uint64_t occurrence = non_negative_integer(input, "occurrence").value_or(1);
  if (occurrence == 0) return ToolOutput::error("occurrence must be >= 1");

  std::string updated;
  if (auto old_it = input.find("old_text"); old_it != input.end() && old_it->is_string()) {
    const std::string old_text = old_it->get<std::string>();
    if (core::trim(old_text).empty()) return ToolOutput::error("old_text cannot be empty");
    auto new_it = input.find("new_text");
    const std::string new_text =
        new_it != input.end() && new_it->is_string() ? new_it->get<std::string>() : "";
    std::size_t pos = 0;
    std::size_t found = std::string::npos;
    for (std::uint64_t i = 0; i < occurrence; ++i) {
      found = content->find(old_text, pos);
      if (found == std::string::npos) break;
      pos = found + old_text.size();
    }
    if (found == std::string::npos) {
      return ToolOutput::error("No match found for old_text at occurrence " +
                               std::to_string(occurrence) + ".");
    }
    updated = content->substr(0, found) + new_text + content->substr(found + old_text.size());
  } else {
    auto match_it = input.find("match_text");
    const std::string match_text = match_it != input.end() && match_it->is_string()
                                       ? core::trim(match_it->get<std::string>())
                                       : "";
    if (match_text.empty()) {
      return ToolOutput::error(
          "Provide either old_text/new_text or match_text for update_finance.");
    }
    const auto blocks = entry_blocks(*content);
    if (blocks.empty()) return ToolOutput::error("No ledger entries found to update.");
    const std::string needle = core::unicode_lower(match_text);
    std::vector<Block> selected;
    for (const auto& block : blocks) {
      const std::string text = core::unicode_lower(
          std::string_view(*content).substr(block.begin, block.end - block.begin));
      if (text.find(needle) != std::string::npos) selected.push_back(block);
    }
    if (selected.empty()) {
      return ToolOutput::error("No finance entries matched '" + match_text + "'.");
    }
    if (selected.size() < occurrence) {
      return ToolOutput::error("Found " + std::to_string(selected.size()) +
                               " matching entries for '" + match_text + "', but occurrence " +
                               std::to_string(occurrence) + " was requested.");
    }
    const Block chosen = selected[occurrence - 1];
    std::string replacement;
    auto remove_it = input.find("remove");
    auto replace_it = input.find("replace_entry");
    if (remove_it != input.end() && remove_it->is_boolean() && remove_it->get<bool>()) {
      replacement.clear();
    } else if (replace_it != input.end() && replace_it->is_string()) {
      replacement = normalize_ledger_entry_block(replace_it->get<std::string>());
    } else {
      auto rewritten = rewrite_finance_entry(
          std::string_view(*content).substr(chosen.begin, chosen.end - chosen.begin), input);
      if (!rewritten) return ToolOutput::error(rewritten.error());
      replacement = std::move(*rewritten);
    }
    updated = content->substr(0, chosen.begin) + replacement + content->substr(chosen.end);
  }
  if (auto written = core::atomic_write(path, updated, 0600); !written) {
    return ToolOutput::error("Failed to write updated finance journal " + path_text(path) + ": " +
                             written.error().detail());
  }
  return ToolOutput::success("Updated finance journal entry in " + path_text(path));
}

ToolOutput record_entry(const nlohmann::json& input, bool expense) {
  const std::string kind = expense ? "expense" : "income";
  auto amount_it = input.find("amount");
  const std::string raw_amount =
      amount_it == input.end() ? "" : collapse_white_space(value_to_string(*amount_it));
  if (raw_amount.empty()) {
    return ToolOutput::error(
        "Missing required parameter: amount for finance action add_expense/add_income");
  }
  if (!has_digit(raw_amount)) {
    return ToolOutput::error("Invalid amount '" + raw_amount +
                             "' for finance action add_expense/add_income");
  }
  const std::string amount = normalize_currency_amount(raw_amount);
  auto description_it = input.find("description");
  const std::string description = description_it != input.end() && description_it->is_string()
                                      ? collapse_white_space(description_it->get<std::string>())
                                      : "manual entry";
  std::string date;
  if (auto given = nonblank_string(input, "date")) {
    auto normalized = normalize_finance_entry_date(*given);
    if (!normalized) return ToolOutput::error(normalized.error());
    date = std::move(*normalized);
  } else {
    date = process_operations::local_today();
  }
  const std::string category = nonblank_string(input, "category")
                                   ? sanitize_ledger_component(*nonblank_string(input, "category"))
                                   : "misc";
  const std::string account =
      nonblank_string(input, expense ? "from_account" : "to_account").value_or("assets:cash");
  auto journal = default_hledger_journal_path();
  if (!journal) return ToolOutput::error(journal.error());
  const std::string entry = entry_text(expense, date, description, category, amount, account);
  auto appended = core::with_store_lock(finance_lock_path(), [&] {
    return with_user_data_lock([&]() -> Result<void, std::string> {
      // A journal whose last line lacks its line feed would glue the entry to it.
      auto current = core::read_file(*journal);
      const bool needs_newline = current && !current->empty() && current->back() != '\n';
      return append_to_file(*journal, needs_newline ? "\n" + entry : entry);
    });
  });
  if (!appended) {
    return ToolOutput::error("Failed to record " + kind + " in ledger " + path_text(*journal) +
                             ": " + appended.error());
  }
  maybe_track_user_data_git("finance " + kind);
  return ToolOutput::success("Recorded " + kind + ": " + amount + " (" + description + ")");
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

Result<fs::path, std::string> default_hledger_journal_path() {
  auto paths = ensure_managed_tool_paths("hledger");
  if (!paths) return tl::unexpected(paths.error());
  fs::path journal = paths->root / "journal.journal";
  if (auto made = ensure_file_exists(journal); !made) return tl::unexpected(made.error());
  return journal;
}

std::string normalize_currency_amount(std::string_view text) {
  const std::string trimmed = core::trim(text);
  if (trimmed.empty()) return "$0";
  // Digits, signs and separators only: a plain number, which gets the default "$".
  const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' || c == ' ';
  });
  return plain ? "$" + trimmed : trimmed;
}

std::string sanitize_ledger_component(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += c;
    }
  }
  return out.empty() ? "misc" : out;
}

Result<std::string, std::string> normalize_finance_entry_date(std::string_view text) {
  const std::string trimmed = core::trim(text);
  if (trimmed.empty()) return tl::unexpected(std::string("Finance date cannot be empty."));
  if (auto alias = process_operations::resolve_relative_calendar_date_alias(trimmed)) return *alias;
  int parts[3] = {0, 0, 0};
  std::size_t part = 0, digits = 0;
  for (char c : trimmed) {
    if (c == '-') {
      if (digits == 0 || ++part > 2) return tl::unexpected(std::string(kDateFormatError));
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < (part == 0 ? 4u : 2u)) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else {
      return tl::unexpected(std::string(kDateFormatError));
    }
  }
  if (part != 2 || digits == 0) return tl::unexpected(std::string(kDateFormatError));
  const date::year_month_day day{date::year(parts[0]), date::month(static_cast<unsigned>(parts[1])),
                                 date::day(static_cast<unsigned>(parts[2]))};
  if (!day.ok()) return tl::unexpected(std::string(kDateFormatError));
  return date::format("%Y-%m-%d", day);
}

Result<std::string, std::string> rewrite_finance_entry(std::string_view entry,
                                                       const nlohmann::json& input) {
  std::vector<std::string_view> lines;
  for (std::string_view line : core::split_lines(entry)) {
    if (!core::is_blank(line)) lines.push_back(line);
  }
  if (lines.empty()) return tl::unexpected(std::string("Matched finance entry is empty."));
  const std::string header = core::trim(lines.front());
  const std::size_t blank = header.find(' ');
  const std::string old_date = core::trim(header.substr(0, blank));
  const std::string old_description =
      blank == std::string::npos ? "" : core::trim(header.substr(blank + 1));
  std::vector<Posting> postings;
  for (std::size_t i = 1; i < lines.size(); ++i) postings.push_back(parse_posting(lines[i]));
  if (old_date.empty()) {
    return tl::unexpected(std::string("Matched finance entry has invalid header date."));
  }
  if (postings.empty()) {
    return tl::unexpected(std::string("Matched finance entry has no postings to update."));
  }
  auto starts = [](const std::string& account, std::string_view prefix) {
    return account.rfind(prefix, 0) == 0;
  };
  bool expense = true;
  if (auto it = input.find("kind"); it != input.end() && it->is_string()) {
    const std::string kind = core::unicode_lower(core::trim(it->get<std::string>()));
    if (kind != "expense" && kind != "income") {
      return tl::unexpected(std::string("Invalid kind. Use 'expense' or 'income'."));
    }
    expense = kind == "expense";
  } else {
    expense = std::none_of(postings.begin(), postings.end(),
                           [&](const Posting& p) { return starts(p.account, "income:"); });
  }
  std::string date = old_date;
  if (auto given = nonblank_string(input, "new_date")) {
    auto normalized = normalize_finance_entry_date(*given);
    if (!normalized) return tl::unexpected(normalized.error());
    date = std::move(*normalized);
  }
  const std::string description =
      nonblank_string(input, "new_description").value_or(collapse_white_space(old_description));
  std::string amount = "$0";
  for (const auto& posting : postings) {
    if (posting.amount) {
      amount = *posting.amount;
      break;
    }
  }
  if (auto it = input.find("new_amount"); it != input.end()) {
    amount = collapse_white_space(value_to_string(*it));
    if (!amount.empty() && !has_digit(amount)) {
      return tl::unexpected("Invalid amount '" + amount + "' for update_finance");
    }
  }
  amount = normalize_currency_amount(collapse_white_space(amount));
  const std::string_view category_prefix = expense ? "expenses:" : "income:";
  std::string category = "misc";
  for (const auto& posting : postings) {
    if (starts(posting.account, category_prefix)) {
      category = posting.account.substr(category_prefix.size());
      break;
    }
  }
  if (auto it = input.find("new_category"); it != input.end() && it->is_string()) {
    category = it->get<std::string>();
  }
  category = sanitize_ledger_component(category);
  std::string account = "assets:cash";
  for (const auto& posting : postings) {
    if (starts(posting.account, "assets:")) {
      account = posting.account;
      break;
    }
  }
  if (auto given = nonblank_string(input, expense ? "from_account" : "to_account")) {
    account = std::move(*given);
  }
  return entry_text(expense, date, description, category, amount, account);
}

std::string normalize_ledger_entry_block(std::string_view text) {
  const std::string trimmed = core::trim_end(text);
  if (trimmed.empty()) return "";
  return trimmed + "\n\n";
}

namespace {

ToolOutput run_hledger(const nlohmann::json& input, const std::optional<std::string>& working_dir,
                       std::string* full_stdout) {
  auto parsed = parse_args_array(input, "hledger");
  if (!parsed) return ToolOutput::error(parsed.error());
  std::vector<std::string> args = std::move(*parsed);
  if (auto refused = screen_hledger_args(args)) return ToolOutput::error(*refused);
  auto journal = default_hledger_journal_path();
  if (!journal) return ToolOutput::error(journal.error());
  const std::string journal_text = path_text(*journal);
  if (auto it = input.find("journal_file"); it != input.end() && it->is_string()) {
    const std::string value = it->get<std::string>();
    if (!core::trim(value).empty()) args.insert(args.begin(), {"-f", value});
  } else {
    const bool names_journal = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "-f" || a == "--file" || a == "--journal" || a.rfind("-f", 0) == 0 ||
             a.rfind("--file=", 0) == 0 || a.rfind("--journal=", 0) == 0;
    });
    if (!names_journal) args.insert(args.begin(), {"-f", journal_text});
  }
  const auto dir = process_operations::resolve_working_dir(input, working_dir);
  return execute_managed_cli(hledger_spec(), args, dir, {{"LEDGER_FILE", journal_text}},
                             full_stdout);
}

}  // namespace

ToolOutput hledger_command(const nlohmann::json& input,
                           const std::optional<std::string>& working_dir) {
  return run_hledger(input, working_dir, nullptr);
}

ToolOutput run_finance_query(std::vector<std::string> args,
                             const std::optional<std::string>& working_dir,
                             std::string_view label) {
  // The report is what hledger prints on standard output, read whole before any cut.
  std::string report;
  ToolOutput result = run_hledger(nlohmann::json{{"args", std::move(args)}}, working_dir, &report);
  return query_answer("Finance", std::move(result), report, label);
}

ToolOutput update_finance(const nlohmann::json& input) {
  auto journal = default_hledger_journal_path();
  if (!journal) return ToolOutput::error(journal.error());
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  auto result = core::with_store_lock(finance_lock_path(), [&] {
    return with_user_data_lock([&] { return update_locked(object, *journal); });
  });
  if (!result) return ToolOutput::error(result.error().to_string());
  const ToolOutput output = *result;
  if (!output.is_error) maybe_track_user_data_git("finance update");
  return output;
}

ToolOutput finance(const nlohmann::json& input, const std::optional<std::string>& working_dir) {
  const nlohmann::json object = input.is_object() ? input : nlohmann::json::object();
  const std::string action = tool_action(object, "summary");
  const auto dir = process_operations::resolve_working_dir(object, working_dir);
  if (action == "balance") {
    std::vector<std::string> args{"balance"};
    if (auto account = nonblank_text(object, "account")) args.push_back(*account);
    return run_finance_query(std::move(args), dir, "Balance");
  }
  if (action == "summary") {
    std::vector<std::string> args{"balance", "expenses"};
    auto period_it = object.find("period");
    if (period_it == object.end() || !period_it->is_string()) {
      args.insert(args.end(), {"--period", "this month"});
    } else {
      const std::string period = core::trim(period_it->get<std::string>());
      const std::string lower = core::unicode_lower(period);
      if (lower == "week" || lower == "this_week" || lower == "current_week") {
        args.insert(args.end(), {"--period", "this week"});
      } else if (lower == "month" || lower == "this_month" || lower == "current_month") {
        args.insert(args.end(), {"--period", "this month"});
      } else if (lower == "today") {
        args.insert(args.end(), {"--period", "today"});
      } else if (!period.empty()) {
        args.insert(args.end(), {"--period", period});
      }
    }
    return run_finance_query(std::move(args), dir, "Spending summary");
  }
  if (action == "register" || action == "search") {
    std::vector<std::string> args{"register"};
    if (auto query = nonblank_text(object, "query")) args.push_back(*query);
    return run_finance_query(std::move(args), dir, "Ledger activity");
  }
  if (action == "add_expense" || action == "add_income") {
    return record_entry(object, action == "add_expense");
  }
  return ToolOutput::error("Unsupported finance action '" + action +
                           "'. Use one of: add_expense, add_income, summary, balance, register, "
                           "search.");
}

}  // namespace zentova::infra::tools::managed
