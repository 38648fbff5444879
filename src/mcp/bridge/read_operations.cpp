/*
 * Looks an action name up in one table and runs the matching handler with the caller's grant and
 * JSON arguments. Success and failure both come back as a Result, which the request handler turns
 * into a signed 200 or 409 answer. The note handlers work through the grant, while validation uses
 * only the submitted text.
 */
#include "mcp/bridge/read_operations.h"

#include <functional>
#include <map>

#include "mcp/tools/frontmatter_analysis.h"
#include "mcp/tools/note_listing.h"
#include "mcp/tools/note_pages.h"
#include "mcp/tools/tool_args.h"

namespace orvelle::mcp {

namespace {

// 2 * 1024 * 1024, counted in bytes rather than characters. A text of exactly 2097152 bytes still
// passes.
constexpr size_t kMaxValidatedBytes = 2097152;
constexpr std::string_view kMarkdownTooLarge = "Markdown exceeds 2 MiB.";

// Analyses proposed Markdown as an untitled note; nothing on disk is read or written.
Result<nlohmann::json> validate_note(const nlohmann::json& args) {
  const nlohmann::json* markdown = tool_arg(args, "markdown");
  // A missing argument and one of another type get the same error. The check must come before
  // get_ref, which throws on a type mismatch.
  if (markdown == nullptr || !markdown->is_string()) return make_error(not_a_string("markdown"));
  const std::string& text = markdown->get_ref<const std::string&>();
  if (text.size() > kMaxValidatedBytes) return make_error(std::string(kMarkdownTooLarge));
  return nlohmann::json{{"applied", false},
                        {"frontmatter", to_json(analyze_frontmatter(text, "Untitled.md"))}};
}

using ReadOperation =
    std::function<Result<nlohmann::json>(const records::Grant&, const nlohmann::json&)>;

const std::map<std::string, ReadOperation, std::less<>>& read_operations() {
  // Built once, on the first call, and only read afterwards, so connection threads can look names
  // up at the same time without a lock.
  static const std::map<std::string, ReadOperation, std::less<>> table = {
      // The helper's probe: tells it which tools the connection may list.
      {"health",
       [](const records::Grant& grant, const nlohmann::json&) -> Result<nlohmann::json> {
         return nlohmann::json{{"mode", std::string(records::to_text(grant.mode))}};
       }},
      {"list_notes",
       [](const records::Grant& grant, const nlohmann::json& args) {
         return list_or_search_notes(grant, args, false);
       }},
      {"search_notes",
       [](const records::Grant& grant, const nlohmann::json& args) {
         return list_or_search_notes(grant, args, true);
       }},
      {"read_note", read_note_page},
      {"validate_note",
       [](const records::Grant&, const nlohmann::json& args) { return validate_note(args); }},
  };
  return table;
}

}  // namespace

Result<nlohmann::json> run_read_operation(const std::string& action, const records::Grant& grant,
                                          const nlohmann::json& args) {
  const auto& table = read_operations();
  auto found = table.find(action);
  // Names match case-sensitively: "Health" ends here, "health" does not.
  if (found == table.end()) return make_error(std::string(kUnknownOperation));
  return found->second(grant, args);
}

}  // namespace orvelle::mcp
