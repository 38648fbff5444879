// Prints what the schema check compiles: the tools of a write connection (a superset of a read
// connection's) and the frontmatter schema, as one JSON object.
#include <iostream>

#include "mcp/tools/catalogue.h"

int main() {
  nlohmann::json out = {{"tools", orvelle::mcp::tool_catalogue(true)},
                        {"frontmatterSchema", orvelle::mcp::frontmatter_schema()}};
  std::cout << out.dump() << std::endl;
  return 0;
}
