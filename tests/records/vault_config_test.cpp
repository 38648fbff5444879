// Saved vault entries: defaults, the lenient list of the settings and entry lookups.

#include "records/vault_config.h"

#include "records_test_support.h"

namespace orvelle::records {
namespace {

using testing::value_of;

// Tests how saved vault entries are read, written and looked up. Single entries go through
// value_of, from_value and from_text and are compared as whole records. The settings list goes
// through read_vaults_lenient, which leaves out an element it cannot read and keeps its neighbours
// in order. The lookups then search such a list by path or by bookmark and return an index or
// nothing.
TEST(VaultConfigReading, PathAndNameAloneTakeEveryDefault) {
  Result<VaultConfig> vault = value_of<VaultConfig>(R"({"path":"/home/a/Notes","name":"Notes"})");
  ASSERT_TRUE(vault.ok()) << vault.error();
  // A default-constructed record is the reference, so the reader's defaults must equal the
  // struct's own. The JSON text below pins the actual values: null, false and 0.
  VaultConfig expected;
  expected.path = "/home/a/Notes";
  expected.name = "Notes";
  EXPECT_EQ(*vault, expected);
  EXPECT_EQ(to_compact(*vault),
            R"({"mcp_grant_id":null,"path":"/home/a/Notes","name":"Notes","bookmark_id":null,)"
            R"("sync_provider":null,"webdav_url":null,"webdav_username":null,)"
            R"("webdav_password":null,"sync_on_open":false,"sync_on_change":false,)"
            R"("sync_interval_minutes":0,"sync_folder_requests":0,"last_sync_time":null,)"
            R"("last_backup_time":null})");
}

// Each field gets a value other than its default, so one lost in writing or reading breaks the
// equality.
TEST(VaultConfigReading, EveryFieldRoundTrips) {
  VaultConfig v;
  v.mcp_grant_id = "0123456789abcdef0123456789abcdef";
  v.path = "/v";
  v.name = "V";
  v.bookmark_id = "bm";
  v.sync_provider = "webdav";
  v.webdav_url = "https://dav.example/notes";
  v.webdav_username = "me";
  v.webdav_password = "pw";
  v.sync_on_open = true;
  v.sync_on_change = true;
  v.sync_interval_minutes = 15;
  // 4294967295 is 2^32 - 1, the upper limit of an unsigned 32-bit count.
  v.sync_folder_requests = 4294967295u;
  v.last_sync_time = "2024-05-01T10:00:00.120+00:00";
  v.last_backup_time = "2024-05-01T09:00:00+00:00";
  // The two checks take different routes: compact text through a parsed value, then pretty text
  // through the text reader.
  EXPECT_EQ(*from_value<VaultConfig>(nlohmann::json::parse(to_compact(v))), v);
  EXPECT_EQ(*from_text<VaultConfig>(to_pretty(v)), v);
}

// One element of the settings' `vaults` list and whether it survives the lenient reading.
struct EntryCase {
  std::string name;
  std::string json;
  bool kept;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class VaultListLenient : public ::testing::TestWithParam<EntryCase> {};

// The tested element sits between two good ones, so the checks on front and back show that
// dropping it disturbs neither neighbour nor order.
TEST_P(VaultListLenient, KeepsOrDropsTheElement) {
  std::vector<nlohmann::json> values = {
      nlohmann::json::parse(R"({"path":"/first","name":"First"})"),
      nlohmann::json::parse(GetParam().json),
      nlohmann::json::parse(R"({"path":"/last","name":"Last"})"),
  };
  std::vector<VaultConfig> vaults = read_vaults_lenient(values);
  ASSERT_EQ(vaults.size(), GetParam().kept ? 3u : 2u);
  EXPECT_EQ(vaults.front().path, "/first");
  EXPECT_EQ(vaults.back().path, "/last");
}

// Path and name are required. A wrong type in another field also drops the entry, except in
// mcp_grant_id, where 7 is tolerated. Null is not a default for a flag. The counts take whole
// numbers from 0 to 4294967295, and 5.0 is refused because it is a float. Arrays follow field
// order with mcp_grant_id first: three values suffice, two lack the name, and fifteen exceed the
// fourteen fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultListLenient,
    ::testing::Values(
        EntryCase{"Plain", R"({"path":"/v","name":"V"})", true},
        EntryCase{"NoName", R"({"path":"/v"})", false},
        EntryCase{"NullName", R"({"path":"/v","name":null})", false},
        EntryCase{"NumberName", R"({"path":"/v","name":3})", false},
        EntryCase{"NumberGrantId", R"({"path":"/v","name":"V","mcp_grant_id":7})", true},
        EntryCase{"NumberBookmark", R"({"path":"/v","name":"V","bookmark_id":7})", false},
        EntryCase{"NullFlag", R"({"path":"/v","name":"V","sync_on_open":null})", false},
        EntryCase{"NegativeInterval", R"({"path":"/v","name":"V","sync_interval_minutes":-1})",
                  false},
        EntryCase{"HugeInterval", R"({"path":"/v","name":"V","sync_interval_minutes":4294967296})",
                  false},
        EntryCase{"FractionInterval", R"({"path":"/v","name":"V","sync_interval_minutes":1.5})",
                  false},
        EntryCase{"WholeFloatInterval", R"({"path":"/v","name":"V","sync_folder_requests":5.0})",
                  false},
        EntryCase{"MaxInterval", R"({"path":"/v","name":"V","sync_interval_minutes":4294967295})",
                  true},
        EntryCase{"UnknownKey", R"({"path":"/v","name":"V","colour":{"x":[1]}})", true},
        EntryCase{"ArrayOfThree", R"([null,"/v","V"])", true},
        EntryCase{"ArrayOfTwo", R"([null,"/v"])", false},
        EntryCase{"ArrayOfFifteen",
                  R"([null,"/v","V",null,null,null,null,null,false,false,0,0,null,null,null])",
                  false},
        EntryCase{"Text", R"("/v")", false}, EntryCase{"Null", "null", false}),
    [](const auto& info) { return info.param.name; });

// Shows what is left of a tolerated bad grant id: the entry stays, but the array [1] is read as no
// value.
TEST(VaultListLenient, ANonTextGrantIdIsWrittenBackAsNull) {
  std::vector<VaultConfig> vaults = read_vaults_lenient(
      {nlohmann::json::parse(R"({"path":"/v","name":"V","mcp_grant_id":[1]})")});
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].mcp_grant_id, std::nullopt);
}

TEST(VaultLookup, FirstMatchByIdentityWins) {
  // Entries 0 to 2 share the path /a, yet only 1 and 2 have no bookmark; entries 0 and 3 share
  // bm-1.
  std::vector<VaultConfig> vaults(4);
  vaults[0].path = "/a";
  vaults[0].bookmark_id = "bm-1";
  vaults[1].path = "/a";
  vaults[1].name = "first without bookmark";
  vaults[2].path = "/a";
  vaults[2].name = "second without bookmark";
  vaults[3].path = "/b";
  vaults[3].bookmark_id = "bm-1";
  // Entry 0 is passed over because it has a bookmark, so the result is 1, the first of the
  // remaining two. Paths are compared with letter case, hence nothing for /A.
  EXPECT_EQ(find_vault_by_path(vaults, "/a"), 1u);
  EXPECT_EQ(find_vault_by_path(vaults, "/A"), std::nullopt);
  EXPECT_EQ(find_vault_by_path(vaults, "/b"), std::nullopt);  // that entry is known by bookmark
  // Both 0 and 3 hold bm-1 and the lower index is returned; their different paths play no part.
  EXPECT_EQ(find_vault_by_bookmark(vaults, "bm-1"), 0u);
  EXPECT_EQ(find_vault_by_bookmark(vaults, "bm-2"), std::nullopt);
}

}  // namespace
}  // namespace orvelle::records
