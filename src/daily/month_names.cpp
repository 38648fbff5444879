/*
 * Holds the month names as constant tables and picks one set of twelve from a language tag. A
 * lookup cuts the tag down to its leading language code, searches the rows in order for that code,
 * and falls back to English when no row has it. Region, script and encoding play no part in the
 * choice. The tables are built at compile time and do not change, so lookups need no setup and
 * share no mutable state.
 */
#include "daily/month_names.h"

namespace orvelle::daily {

namespace {

// Kept apart from the rows because it doubles as the fallback: "en" has no row and reaches these
// names the same way as an unknown code. Index 0 is January here and in the rows, so a month
// numbered 1 to 12 needs one subtracted before indexing.
constexpr std::array<std::string_view, 12> kEnglish = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// clang-format off
constexpr MonthNameRow kRows[] = {
    {"af", "af_ZA", {"Januarie", "Februarie", "Maart", "April", "Mei", "Junie", "Julie", "Augustus", "September", "Oktober", "November", "Desember"}},
    {"ar", "ar_SA", {"يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر", "أكتوبر", "نوفمبر", "ديسمبر"}},
    {"be", "be_BY", {"студзеня", "лютага", "сакавіка", "красавіка", "мая", "чэрвеня", "ліпеня", "жніўня", "верасня", "кастрычніка", "лістапада", "снежня"}},
    {"bg", "bg_BG", {"януари", "февруари", "март", "април", "май", "юни", "юли", "август", "септември", "октомври", "ноември", "декември"}},
    {"ca", "ca_ES", {"de gener", "de febrer", "de març", "d’abril", "de maig", "de juny", "de juliol", "d’agost", "de setembre", "d’octubre", "de novembre", "de desembre"}},
    {"cs", "cs_CZ", {"ledna", "února", "března", "dubna", "května", "června", "července", "srpna", "září", "října", "listopadu", "prosince"}},
    {"da", "da_DK", {"januar", "februar", "marts", "april", "maj", "juni", "juli", "august", "september", "oktober", "november", "december"}},
    {"de", "de_DE", {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"}},
    {"el", "el_GR", {"Ιανουαρίου", "Φεβρουαρίου", "Μαρτίου", "Απριλίου", "Μαΐου", "Ιουνίου", "Ιουλίου", "Αυγούστου", "Σεπτεμβρίου", "Οκτωβρίου", "Νοεμβρίου", "Δεκεμβρίου"}},
    {"es", "es_ES", {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"}},
    {"et", "et_EE", {"jaanuar", "veebruar", "märts", "aprill", "mai", "juuni", "juuli", "august", "september", "oktoober", "november", "detsember"}},
    {"fi", "fi_FI", {"tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu", "kesäkuu", "heinäkuu", "elokuu", "syyskuu", "lokakuu", "marraskuu", "joulukuu"}},
    {"fr", "fr_FR", {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"}},
    {"he", "he_IL", {"ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט", "ספטמבר", "אוקטובר", "נובמבר", "דצמבר"}},
    {"hi", "hi_IN", {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्तूबर", "नवंबर", "दिसंबर"}},
    {"hr", "hr_HR", {"siječnja", "veljače", "ožujka", "travnja", "svibnja", "lipnja", "srpnja", "kolovoza", "rujna", "listopada", "studenoga", "prosinca"}},
    {"hu", "hu_HU", {"január", "február", "március", "április", "május", "június", "július", "augusztus", "szeptember", "október", "november", "december"}},
    {"id", "id_ID", {"Januari", "Februari", "Maret", "April", "Mei", "Juni", "Juli", "Agustus", "September", "Oktober", "November", "Desember"}},
    {"is", "is_IS", {"janúar", "febrúar", "mars", "apríl", "maí", "júní", "júlí", "ágúst", "september", "október", "nóvember", "desember"}},
    {"it", "it_IT", {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre"}},
    {"ja", "ja_JP", {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"}},
    {"ka", "ka_GE", {"იანვარი", "თებერვალი", "მარტი", "აპრილი", "მაისი", "ივნისი", "ივლისი", "აგვისტო", "სექტემბერი", "ოქტომბერი", "ნოემბერი", "დეკემბერი"}},
    {"ko", "ko_KR", {"1월", "2월", "3월", "4월", "5월", "6월", "7월", "8월", "9월", "10월", "11월", "12월"}},
    {"lt", "lt_LT", {"sausio", "vasario", "kovo", "balandžio", "gegužės", "birželio", "liepos", "rugpjūčio", "rugsėjo", "spalio", "lapkričio", "gruodžio"}},
    {"lv", "lv_LV", {"janvāris", "februāris", "marts", "aprīlis", "maijs", "jūnijs", "jūlijs", "augusts", "septembris", "oktobris", "novembris", "decembris"}},
    {"mk", "mk_MK", {"јануари", "февруари", "март", "април", "мај", "јуни", "јули", "август", "септември", "октомври", "ноември", "декември"}},
    {"nb", "nb_NO", {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember"}},
    {"nl", "nl_NL", {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november", "december"}},
    {"nn", "nn_NO", {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember"}},
    {"pl", "pl_PL", {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia", "września", "października", "listopada", "grudnia"}},
    {"pt", "pt_PT", {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"}},
    {"ro", "ro_RO", {"ianuarie", "februarie", "martie", "aprilie", "mai", "iunie", "iulie", "august", "septembrie", "octombrie", "noiembrie", "decembrie"}},
    {"ru", "ru_RU", {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"}},
    {"sk", "sk_SK", {"január", "február", "marec", "apríl", "máj", "jún", "júl", "august", "september", "október", "november", "december"}},
    {"sl", "sl_SI", {"januar", "februar", "marec", "april", "maj", "junij", "julij", "avgust", "september", "oktober", "november", "december"}},
    {"sq", "sq_AL", {"janar", "shkurt", "mars", "prill", "maj", "qershor", "korrik", "gusht", "shtator", "tetor", "nëntor", "dhjetor"}},
    {"sr", "sr_RS", {"јануар", "фебруар", "март", "април", "мај", "јун", "јул", "август", "септембар", "октобар", "новембар", "децембар"}},
    {"sv", "sv_SE", {"januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober", "november", "december"}},
    {"th", "th_TH", {"มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน", "กรกฎาคม", "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"}},
    {"tr", "tr_TR", {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"}},
    {"uk", "uk_UA", {"січня", "лютого", "березня", "квітня", "травня", "червня", "липня", "серпня", "вересня", "жовтня", "листопада", "грудня"}},
    {"vi", "vi_VN", {"Tháng 1", "Tháng 2", "Tháng 3", "Tháng 4", "Tháng 5", "Tháng 6", "Tháng 7", "Tháng 8", "Tháng 9", "Tháng 10", "Tháng 11", "Tháng 12"}},
    {"zh", "zh_CN", {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月", "十一月", "十二月"}},
    {"no", "nb_NO", {"januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember"}},
};
// clang-format on

}  // namespace

// The span takes its length from the array, so a new row needs no count updated. English is not
// among the rows, and a code need not match its locale: "no" repeats the names of "nb" and also
// gives "nb_NO". A row with fewer than twelve names would still compile and leave empty names at
// its end. Several languages use the form that stands beside a day, such as Russian "января"
// rather than "январь", so dictionary forms are no replacement.
std::span<const MonthNameRow> month_name_rows() {
  return kRows;
}

// Returns a reference into the static tables, whose names are views of string literals, so the
// result stays valid for the whole run and can be kept without copying. There is no failure
// result: an empty or unknown tag gives English.
const std::array<std::string_view, 12>& month_names_for(std::string_view language_tag) {
  // With no separator, find_first_of gives npos and substr then takes the whole tag, so a bare
  // "de" works like "de-DE". For "pt_BR.UTF-8" the first separator is at 2, which leaves "pt" and
  // picks the "pt_PT" row.
  size_t end = language_tag.find_first_of("-_.");
  std::string_view code = language_tag.substr(0, end);
  // The codes in the table are two bytes long, so other lengths can skip the search: "fil-PH"
  // gives "fil" and "C.UTF-8" gives "C", and both end in English.
  if (code.size() != 2) return kEnglish;
  for (const MonthNameRow& row : kRows) {
    // The comparison is exact and the table's codes are lowercase, so "DE-de" finds no row. The
    // first match wins, which means a second row with the same code would never be reached.
    if (row.code == code) return row.months;
  }
  return kEnglish;
}

}  // namespace orvelle::daily
