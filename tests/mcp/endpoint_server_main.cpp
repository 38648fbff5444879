// Runs the real endpoint over a temporary settings folder with two vaults, one granted read and
// one write, and prints what a helper would know as one JSON line. Lines on standard input:
// "revoke-read" turns the read grant off, "change-marker" rewrites the read vault's marker;
// end of input ends the process.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "app/app_state.h"
#include "app/mcp_link.h"
#include "mcp/access.h"
#include "mcp/mcp_state.h"

namespace fs = std::filesystem;
using namespace orvelle;

namespace {

// An ofstream does not create folders, so the parent is made first. The temporary stream closes at
// the end of the statement, so the text is written out before the caller goes on.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Lays out a vault folder with a marker file and one note, and returns the config entry pointing
// at it. The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
records::VaultConfig vault_at(const fs::path& dir, const std::string& name) {
  write_text(dir / ".orvelle" / "config.json", "{\"name\":\"" + name + "\"}");
  write_text(dir / "note.md", "# " + name + "\n");
  records::VaultConfig v;
  v.path = dir.string();
  v.name = name;
  return v;
}

// Returns a pointer into the grants vector, or null when no grant has this exact path text. The
// pointer lasts until the vector changes and no lock is taken, so callers copy the grant at once.
const records::Grant* grant_of(const mcp::McpShared& shared, const std::string& path) {
  for (const records::Grant& g : shared.grants) {
    if (g.vault.path == path) return &g;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mcp_endpoint_server <empty folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  records::AppConfig config;
  config.vaults.push_back(vault_at(root / "reading", "Reading"));
  config.vaults.push_back(vault_at(root / "writing", "Writing"));
  fs::create_directories(root / "config");
  app::AppState state(config);
  mcp::McpRuntime runtime = mcp::setup_mcp(app::mcp_host(state), root / "config" / "config.json");
  // Null here means the runtime holds the error text instead, which the std::get below relies on.
  auto* ready = std::get_if<std::shared_ptr<mcp::McpShared>>(&runtime);
  if (ready == nullptr) {
    std::fprintf(stderr, "%s\n", std::get<std::string>(runtime).c_str());
    return 1;
  }
  std::shared_ptr<mcp::McpShared> shared = *ready;
  // These paths must be spelled just as vault_at saved them, because grant_of compares text.
  const records::VaultRef reading{(root / "reading").string(), std::nullopt};
  const records::VaultRef writing{(root / "writing").string(), std::nullopt};
  for (auto [vault, mode] :
       {std::pair{reading, records::Access::Read}, std::pair{writing, records::Access::Write}}) {
    Result<nlohmann::json> set = mcp::mcp_set_access(shared, vault, mode);
    if (!set.ok()) {
      std::fprintf(stderr, "%s\n", set.error().c_str());
      return 1;
    }
  }
  const records::Grant read_grant = *grant_of(*shared, reading.path);
  const records::Grant write_grant = *grant_of(*shared, writing.path);
  nlohmann::json info = {
      {"url", shared->bridge->endpoint},
      {"read", {{"id", read_grant.id}, {"secret", read_grant.secret}}},
      {"write", {{"id", write_grant.id}, {"secret", write_grant.secret}}},
      {"credentials", shared->credential_dir.string()},
  };
  // std::endl flushes, so a parent reading through a pipe gets the line at once.
  std::cout << info.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "revoke-read") {
      Result<nlohmann::json> off = mcp::mcp_set_access(shared, reading, records::Access::Off);
      std::cout << (off.ok() ? off->dump() : off.error()) << std::endl;
    } else if (line == "change-marker") {
      // These bytes differ from the {"name":"Reading"} marker present when access was granted, so
      // the marker no longer matches that grant.
      write_text(root / "reading" / ".orvelle" / "config.json", "{}");
      std::cout << "changed" << std::endl;
    }
  }
  mcp::stop_bridge(*shared);
  return 0;
}
