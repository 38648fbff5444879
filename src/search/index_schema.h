#pragma once
// How a note document maps onto the engine: one unique term per path, a term prefix per
// searched field (terms without positions), the stamp and path in value slots (so the refresh
// never loads bodies) and the stored texts in a value slot too. Internal to the search library.

#include <xapian.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/note_document.h"

namespace orvelle::search::schema {

// Searched fields, in the order their query clauses are built.
enum class Field { Title, Tags, Body };
inline constexpr Field kSearchedFields[] = {Field::Title, Field::Tags, Field::Body};

// Term prefix of a searched field.
std::string_view field_prefix(Field field);

// Query weight of a field.
double field_boost(Field field);

// Prefix of the unique term that names a document by its path.
inline constexpr std::string_view kPathTermPrefix = "Q";

// The engine refuses longer terms; tokens that would exceed it are not indexed.
inline constexpr size_t kMaxTermBytes = 245;

// Value slots read back by the refresh.
inline constexpr Xapian::valueno kPathSlot = 0;
inline constexpr Xapian::valueno kSecondsSlot = 1;
inline constexpr Xapian::valueno kNanosSlot = 2;
inline constexpr Xapian::valueno kSizeSlot = 3;
// The stored texts. The engine deflates document data at its default level on every add, which
// cost more processor time than anything else in a fill outside the postings; values are kept
// as given. Indexes written before hold the texts in the document data instead.
inline constexpr Xapian::valueno kStoredSlot = 4;

// Metadata key and value that mark an index as written with this layout; an index carrying
// another value fails to open and is recreated.
inline constexpr std::string_view kSchemaKey = "orvelle.schema";
inline constexpr std::string_view kSchemaValue =
    "path:Q-sha256,title:S,tags:K,body:B,values:path,seconds,nanos,size,data:v1";
inline constexpr std::string_view kSchemaMismatch =
    "An index exists but the schema does not match.";

// The unique term of a path: a hash, since a path can be longer than a term may be.
std::string path_term(std::string_view path);

// The stored texts of one document, pointing into its data: a hit copies only what it keeps.
struct StoredNote {
  std::string_view path;
  std::string_view title;
  std::string_view body;
  std::string_view tags;
};

// The texts in one compressed frame. Indexes written before held them plain; those still decode,
// since a plain record starts with the length of an absolute path and then '/', which no
// compressed frame does.
std::string encode_stored(const NoteDocument& document);
// The views point into `buffer`, which must outlive them; malformed data gives empty texts.
StoredNote decode_stored(std::string_view data, std::string& buffer);
// The stored texts of `doc`, wherever the index that holds it keeps them.
StoredNote stored_texts(const Xapian::Document& doc, std::string& buffer);

std::string encode_signed(int64_t value);
std::string encode_unsigned(uint64_t value);
// Decoding gives 0 for a value that is absent or malformed.
int64_t decode_signed(std::string_view bytes);
uint64_t decode_unsigned(std::string_view bytes);

// Builds the engine document; when `new_terms` is given, every field term is added to it so the
// fuzzy vocabulary can learn the terms a commit brings.
Xapian::Document make_document(const NoteDocument& document,
                               std::unordered_set<std::string>* new_terms = nullptr);

}  // namespace orvelle::search::schema
