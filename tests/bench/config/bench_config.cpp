// The settings round trips the interface makes most: reading the whole record, and one change
// saved to disk. The record holds 50 saved vaults (each with a sealed WebDAV password) and 20
// custom themes, well above what a user keeps.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "config/config_file.h"
#include "config/secret_store.h"
#include "config/settings_ops.h"

namespace {

namespace fs = std::filesystem;
using orvelle::config::ConfigLocation;
using orvelle::config::Settings;
using orvelle::records::AppConfig;

AppConfig large_config() {
  AppConfig c;
  for (int i = 0; i < 50; ++i) {
    orvelle::records::VaultConfig v;
    v.path = fmt::format("/home/user/Notes/Vault number {}", i);
    v.name = fmt::format("Vault {}", i);
    v.mcp_grant_id = fmt::format("grant-{:08x}", i * 7919);
    v.sync_provider = "webdav";
    v.webdav_url = fmt::format("https://dav.example.org/remote.php/dav/files/user/vault{}", i);
    v.webdav_username = "user";
    v.webdav_password = fmt::format("app-password-{}-xxxxxxxxxxxx", i);
    v.sync_interval_minutes = 15;
    v.sync_folder_requests = 6;
    v.last_sync_time = "2024-05-01T10:11:12.345+00:00";
    v.last_backup_time = "2024-05-01T09:00:00+00:00";
    c.vaults.push_back(std::move(v));
  }
  c.active_vault = c.vaults[0].path;
  for (int i = 0; i < 20; ++i) {
    orvelle::records::CustomTheme t;
    t.id = fmt::format("custom-{}", i);
    t.name = fmt::format("My theme {}", i);
    t.is_dark = i % 2 == 0;
    t.colors = {"#1e1e2e", "#181825", "#11111b", "#313244", "#45475a",
                "#1e1e2e", "#cdd6f4", "#a6adc8", "#585b70"};
    c.custom_themes.push_back(std::move(t));
  }
  c.ai_provider = "anthropic";
  c.ai_api_key = std::string(108, 'k');
  c.openai_api_key = std::string(164, 'o');
  c.ai_writing_style = std::string(2000, 's');
  c.toolbar_layout = orvelle::records::ToolbarLayout{{"bold", "italic", "link", "code"}, {"table"}};
  c.ui_scale = 1.15;
  return c;
}

// A private settings folder for the run.
fs::path bench_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "orvelle-bench-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (fs::path(pattern) / "state").c_str(), 1);
    return fs::path(pattern);
  }();
  return home;
}

void BM_GetAppConfig(benchmark::State& state) {
  Settings settings(large_config());
  for (auto _ : state) {
    AppConfig copy = orvelle::config::get_app_config(settings).value();
    std::string json = orvelle::records::write_app_config_compact(copy);
    benchmark::DoNotOptimize(json);
  }
  state.counters["bytes"] =
      static_cast<double>(orvelle::records::write_app_config_compact(large_config()).size());
}
BENCHMARK(BM_GetAppConfig)->Unit(benchmark::kMicrosecond);

// One settings command: lock, change, seal every credential, pretty JSON, temporary file,
// fsync, rename.
void BM_SettingsSave(benchmark::State& state) {
  bench_home();
  Settings settings(large_config());
  ConfigLocation location = ConfigLocation::user();
  // The first save creates the key; it is not what the user waits for on each change.
  if (!orvelle::config::set_theme(settings, location, "warm-up").ok()) std::abort();
  int n = 0;
  for (auto _ : state) {
    orvelle::Status saved =
        orvelle::config::set_theme(settings, location, n++ % 2 == 0 ? "nord" : "dracula");
    if (!saved.ok()) state.SkipWithError(saved.error().c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(location.resolve().value()));
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same save without touching the disk: clone, seal and serialise only.
void BM_SealAndSerialise(benchmark::State& state) {
  bench_home();
  fs::path file = ConfigLocation::user().resolve().value();
  AppConfig config = large_config();
  orvelle::config::SecretStore& store = orvelle::config::SecretStore::for_settings_file(file);
  for (auto _ : state) {
    AppConfig sealed = config;
    orvelle::records::for_each_credential(
        sealed,
        [&](const orvelle::records::CredentialField& field, std::optional<std::string>& value) {
          if (value) value = store.protect(*value, field.key).value();
        });
    std::string text = orvelle::records::write_app_config_json(sealed);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SealAndSerialise)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(bench_home(), ignored);
  return 0;
}
