// The built-in time zone table. The system clock keeps local time; the row the
// user picks with TIMEZONE gives its offset from UTC.
#include "time/tz.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/ocx_stdio.h"

namespace veltor {

// Every zone: its abbreviation, its description (UTF-8) and its offset from
// UTC in hours. Looked up from the top, so where an abbreviation is used
// twice the first row is the one TIMEZONE selects.
#define VELTOR_TIME_ZONES(ZONE) \
  ZONE("Z", "Zulu Time (Coordinated Universal Time)", 0.0f) \
  ZONE("ACDT", "Australian Central Daylight Saving Time", 10.5f) \
  ZONE("ACST", "Australian Central Standard Time", 9.5f) \
  ZONE("ACT", "ASEAN Common Time", 8.0f) \
  ZONE("ADT", "Atlantic Daylight Time", -3.0f) \
  ZONE("AEDT", "Australian Eastern Daylight Saving Time", 11.0f) \
  ZONE("AEST", "Australian Eastern Standard Time", 10.0f) \
  ZONE("AFT", "Afghanistan Time", 4.5f) \
  ZONE("AKDT", "Alaska Daylight Time", -8.0f) \
  ZONE("AKST", "Alaska Standard Time", -9.0f) \
  ZONE("AMST", "Armenia Summer Time", 5.0f) \
  ZONE("AMT", "Armenia Time", 4.0f) \
  ZONE("ART", "Argentina Time", -3.0f) \
  ZONE("AST", "Arabia Standard Time", 3.0f) \
  ZONE("AWDT", "Australian Western Daylight Time", 9.0f) \
  ZONE("AWST", "Australian Western Standard Time", 8.0f) \
  ZONE("AZOST", "Azores Standard Time", -1.0f) \
  ZONE("AZT", "Azerbaijan Time", 4.0f) \
  ZONE("BDT", "Brunei Time", 8.0f) \
  ZONE("BIOT", "British Indian Ocean Time", 6.0f) \
  ZONE("BIT", "Baker Island Time", -12.0f) \
  ZONE("BOT", "Bolivia Time", -4.0f) \
  ZONE("BRT", "Brasilia Time", -3.0f) \
  ZONE("BST", "Bangladesh Standard Time", 6.0f) \
  ZONE("BTT", "Bhutan Time", 6.0f) \
  ZONE("CAT", "Central Africa Time", 2.0f) \
  ZONE("CCT", "Cocos Islands Time", 6.5f) \
  ZONE("CDT", "Central Daylight Time (North America)", -5.0f) \
  ZONE("CEDT", "Central European Daylight Time", 2.0f) \
  ZONE("CEST", "Central European Summer Time", 2.0f) \
  ZONE("CET", "Central European Time", 1.0f) \
  ZONE("CHADT", "Chatham Daylight Time", 13.75f) \
  ZONE("CHAST", "Chatham Standard Time", 12.75f) \
  ZONE("CHOT", "Choibalsan", 8.0f) \
  ZONE("ChST", "Chamorro Standard Time", 10.0f) \
  ZONE("CHUT", "Chuuk Time", 10.0f) \
  ZONE("CIST", "Clipperton Island Standard Time", -8.0f) \
  ZONE("CIT", "Central Indonesia Time", 8.0f) \
  ZONE("CKT", "Cook Islands Time", -10.0f) \
  ZONE("CLST", "Chile Summer Time", -3.0f) \
  ZONE("CLT", "Chile Standard Time", -4.0f) \
  ZONE("COST", "Colombia Summer Time", -4.0f) \
  ZONE("COT", "Colombia Time", -5.0f) \
  ZONE("CST", "Central Standard Time (North America)", -6.0f) \
  ZONE("CT", "China Time", 8.0f) \
  ZONE("CVT", "Cape Verde Time", -1.0f) \
  ZONE("CXT", "Christmas Island Time", 7.0f) \
  ZONE("DAVT", "Davis Time", 7.0f) \
  ZONE("DDUT", "Dumont d'Urville Time", 10.0f) \
  ZONE("EASST", "Easter Island Summer Time", -5.0f) \
  ZONE("EAST", "Easter Island Standard Time", -6.0f) \
  ZONE("EAT", "East Africa Time", 3.0f) \
  ZONE("ECT", "Ecuador Time", -5.0f) \
  ZONE("EDT", "Eastern Daylight Time (North America)", -4.0f) \
  ZONE("EEDT", "Eastern European Daylight Time", 3.0f) \
  ZONE("EEST", "Eastern European Summer Time", 3.0f) \
  ZONE("EET", "Eastern European Time", 2.0f) \
  ZONE("EGST", "Eastern Greenland Summer Time", 0.0f) \
  ZONE("EGT", "Eastern Greenland Time", -1.0f) \
  ZONE("EIT", "Eastern Indonesia Time", 9.0f) \
  ZONE("EST", "Eastern Standard Time (North America)", -5.0f) \
  ZONE("FET", "Further-eastern European Time", 3.0f) \
  ZONE("FJT", "Fiji Time", 12.0f) \
  ZONE("FKST", "Falkland Islands Standard Time", -3.0f) \
  ZONE("FKST", "Falkland Islands Summer Time", -3.0f) \
  ZONE("FKT", "Falkland Islands Time", -4.0f) \
  ZONE("FNT", "Fernando de Noronha Time", -2.0f) \
  ZONE("GALT", "Galapagos Time", -6.0f) \
  ZONE("GAMT", "Gambier Islands Time", -9.0f) \
  ZONE("GET", "Georgia Standard Time", 4.0f) \
  ZONE("GFT", "French Guiana Time", -3.0f) \
  ZONE("GILT", "Gilbert Islands Time", 12.0f) \
  ZONE("GIT", "Gambier Islands Time", -9.0f) \
  ZONE("GMT", "Greenwich Mean Time", 0.0f) \
  ZONE("GST", "South Georgia and the South Sandwich Islands", -2.0f) \
  ZONE("GST", "Gulf Standard Time", 4.0f) \
  ZONE("GYT", "Guyana Time", -4.0f) \
  ZONE("HADT", "Hawaii-Aleutian Daylight Time", -9.0f) \
  ZONE("HAEC", "Heure Avancée d'Europe Centrale francised name for CEST", 2.0f) \
  ZONE("HAST", "Hawaii-Aleutian Standard Time", -10.0f) \
  ZONE("HKT", "Hong Kong Time", 8.0f) \
  ZONE("HMT", "Heard and McDonald Islands Time", 5.0f) \
  ZONE("HOVT", "Khovd Time", 7.0f) \
  ZONE("HST", "Hawaii Standard Time", -10.0f) \
  ZONE("ICT", "Indochina Time", 7.0f) \
  ZONE("IDT", "Israel Daylight Time", 3.0f) \
  ZONE("IOT", "Indian Ocean Time", 3.0f) \
  ZONE("IRDT", "Iran Daylight Time", 4.5f) \
  ZONE("IRKT", "Irkutsk Time", 8.0f) \
  ZONE("IRST", "Iran Standard Time", 3.5f) \
  ZONE("IST", "Indian Standard Time", 5.5f) \
  ZONE("JST", "Japan Standard Time", 9.0f) \
  ZONE("KGT", "Kyrgyzstan Time", 6.0f) \
  ZONE("KOST", "Kosrae Time", 11.0f) \
  ZONE("KRAT", "Krasnoyarsk Time", 7.0f) \
  ZONE("KST", "Korea Standard Time", 9.0f) \
  ZONE("LHST", "Lord Howe Standard Time", 10.5f) \
  ZONE("LINT", "Line Islands Time", 14.0f) \
  ZONE("MAGT", "Magadan Time", 12.0f) \
  ZONE("MART", "Marquesas Islands Time", -9.5f) \
  ZONE("MAWT", "Mawson Station Time", 5.0f) \
  ZONE("MDT", "Mountain Daylight Time (North America)", -6.0f) \
  ZONE("MET", "Middle European Time Same zone as CET", 1.0f) \
  ZONE("MEST", "Middle European Saving Time Same zone as CEST", 2.0f) \
  ZONE("MHT", "Marshall Islands Time", 12.0f) \
  ZONE("MIST", "Macquarie Island Station Time", 11.0f) \
  ZONE("MIT", "Marquesas Islands Time", -9.5f) \
  ZONE("MMT", "Myanmar Time", 6.5f) \
  ZONE("MSK", "Moscow Time", 3.0f) \
  ZONE("MST", "Myanmar Standard Time", 6.5f) \
  ZONE("MUT", "Mauritius Time", 4.0f) \
  ZONE("MVT", "Maldives Time", 5.0f) \
  ZONE("MYT", "Malaysia Time", 8.0f) \
  ZONE("NCT", "New Caledonia Time", 11.0f) \
  ZONE("NDT", "Newfoundland Daylight Time", -2.5f) \
  ZONE("NFT", "Norfolk Island Time", 11.5f) \
  ZONE("NPT", "Nepal Time", 5.75f) \
  ZONE("NST", "Newfoundland Standard Time", -3.5f) \
  ZONE("NT", "Newfoundland Time", -3.5f) \
  ZONE("NUT", "Niue Time", -11.0f) \
  ZONE("NZDT", "New Zealand Daylight Time", 13.0f) \
  ZONE("NZST", "New Zealand Standard Time", 12.0f) \
  ZONE("OMST", "Omsk Time", 6.0f) \
  ZONE("ORAT", "Oral Time", 5.0f) \
  ZONE("PDT", "Pacific Daylight Time (North America)", -7.0f) \
  ZONE("PET", "Peru Time", -5.0f) \
  ZONE("PETT", "Kamchatka Time", 12.0f) \
  ZONE("PGT", "Papua New Guinea Time", 10.0f) \
  ZONE("PHOT", "Phoenix Islands Time", 13.0f) \
  ZONE("PKT", "Pakistan Standard Time", 5.0f) \
  ZONE("PMDT", "Saint Pierre and Miquelon Daylight Time", -2.0f) \
  ZONE("PMST", "Saint Pierre and Miquelon Standard Time", -3.0f) \
  ZONE("PONT", "Pohnpei Standard Time", 11.0f) \
  ZONE("PST", "Pacific Standard Time (North America)", -8.0f) \
  ZONE("PYST", "Paraguay Summer Time", -3.0f) \
  ZONE("PYT", "Paraguay Time", -4.0f) \
  ZONE("RET", "Réunion Time", 4.0f) \
  ZONE("ROTT", "Rothera Research Station Time", -3.0f) \
  ZONE("SAKT", "Sakhalin Island Time", 11.0f) \
  ZONE("SAMT", "Samara Time", 4.0f) \
  ZONE("SAST", "South African Standard Time", 2.0f) \
  ZONE("SBT", "Solomon Islands Time", 11.0f) \
  ZONE("SCT", "Seychelles Time", 4.0f) \
  ZONE("SGT", "Singapore Time", 8.0f) \
  ZONE("SLST", "Sri Lanka Standard Time", 5.5f) \
  ZONE("SRET", "Srednekolymsk Time", 11.0f) \
  ZONE("SRT", "Suriname Time", -3.0f) \
  ZONE("SST", "Samoa Standard Time", -11.0f) \
  ZONE("SYOT", "Showa Station Time", 3.0f) \
  ZONE("TAHT", "Tahiti Time", -10.0f) \
  ZONE("THA", "Thailand Standard Time", 7.0f) \
  ZONE("TFT", "Indian/Kerguelen", 5.0f) \
  ZONE("TJT", "Tajikistan Time", 5.0f) \
  ZONE("TKT", "Tokelau Time", 13.0f) \
  ZONE("TLT", "Timor-Leste Time", 9.0f) \
  ZONE("TMT", "Turkmenistan Time", 5.0f) \
  ZONE("TOT", "Tonga Time", 13.0f) \
  ZONE("TVT", "Tuvalu Time", 12.0f) \
  ZONE("UCT", "Coordinated Universal Time", 0.0f) \
  ZONE("ULAT", "Ulaanbaatar Time", 8.0f) \
  ZONE("USZ1", "Kaliningrad Time", 2.0f) \
  ZONE("UTC", "Coordinated Universal Time", 0.0f) \
  ZONE("UYST", "Uruguay Summer Time", -2.0f) \
  ZONE("UYT", "Uruguay Standard Time", -3.0f) \
  ZONE("UZT", "Uzbekistan Time", 5.0f) \
  ZONE("VET", "Venezuelan Standard Time", -4.5f) \
  ZONE("VLAT", "Vladivostok Time", 10.0f) \
  ZONE("VOLT", "Volgograd Time", 4.0f) \
  ZONE("VOST", "Vostok Station Time", 6.0f) \
  ZONE("VUT", "Vanuatu Time", 11.0f) \
  ZONE("WAKT", "Wake Island Time", 12.0f) \
  ZONE("WAST", "West Africa Summer Time", 2.0f) \
  ZONE("WAT", "West Africa Time", 1.0f) \
  ZONE("WEDT", "Western European Daylight Time", 1.0f) \
  ZONE("WEST", "Western European Summer Time", 1.0f) \
  ZONE("WET", "Western European Time", 0.0f) \
  ZONE("WIT", "Western Indonesia Time", 7.0f) \
  ZONE("WST", "Western Standard Time", 8.0f) \
  ZONE("YAKT", "Yakutsk Time", 9.0f) \
  ZONE("YEKT", "Yekaterinburg Time", 5.0f) \
  ZONE("+1", "Coordinated Universal Time +1", 1.0f) \
  ZONE("+2", "Coordinated Universal Time +2", 2.0f) \
  ZONE("+3", "Coordinated Universal Time +3", 3.0f) \
  ZONE("+4", "Coordinated Universal Time +4", 4.0f) \
  ZONE("+5", "Coordinated Universal Time +5", 5.0f) \
  ZONE("+6", "Coordinated Universal Time +6", 6.0f) \
  ZONE("+7", "Coordinated Universal Time +7", 7.0f) \
  ZONE("+8", "Coordinated Universal Time +8", 8.0f) \
  ZONE("+9", "Coordinated Universal Time +9", 9.0f) \
  ZONE("+10", "Coordinated Universal Time +10", 10.0f) \
  ZONE("+11", "Coordinated Universal Time +11", 11.0f) \
  ZONE("+12", "Coordinated Universal Time +12", 12.0f) \
  ZONE("-1", "Coordinated Universal Time -1", -1.0f) \
  ZONE("-2", "Coordinated Universal Time -2", -2.0f) \
  ZONE("-3", "Coordinated Universal Time -3", -3.0f) \
  ZONE("-4", "Coordinated Universal Time -4", -4.0f) \
  ZONE("-5", "Coordinated Universal Time -5", -5.0f) \
  ZONE("-6", "Coordinated Universal Time -6", -6.0f) \
  ZONE("-7", "Coordinated Universal Time -7", -7.0f) \
  ZONE("-8", "Coordinated Universal Time -8", -8.0f) \
  ZONE("-9", "Coordinated Universal Time -9", -9.0f) \
  ZONE("-10", "Coordinated Universal Time -10", -10.0f) \
  ZONE("-11", "Coordinated Universal Time -11", -11.0f) \
  ZONE("-12", "Coordinated Universal Time -12", -12.0f)

// Takes the two fields that go into the table and drops the description, which the list hands to
// each row macro. The text is built from the same list by a second macro, so a row's index here is
// also the position of its description there.
#define VELTOR_ZONE_ROW(abbreviation, description, offset_hours) {abbreviation, offset_hours},
// TZ_COUNT has to equal the number of rows in the list. More rows than that do not compile; fewer
// do compile and leave zeroed entries at the end, which the loops below would visit although no
// description belongs to them. Adding or removing a row therefore means changing TZ_COUNT too, and
// it shifts the index of each row after it.
const tz_entry tza[TZ_COUNT] = {VELTOR_TIME_ZONES(VELTOR_ZONE_ROW)};

namespace {

// The descriptions as one text, each ended by its NUL, in the order of the
// rows: a pointer in each row would cost the AROS program a relocation per
// row, some 1.6 KB in all, and 4 bytes more a row.
#define VELTOR_ZONE_DESCRIPTION(abbreviation, description, offset_hours) description "\0"
// The compiler joins the adjacent literals into one array that begins "Zulu Time (Coordinated
// Universal Time)", NUL, "Australian Central Daylight Saving Time", NUL. The "\0" stands in a
// literal of its own, and escapes are resolved before literals are joined, so the first character
// of the next description can never be read as part of it. After the last description's NUL comes
// the NUL that ends the whole literal.
const char tz_descriptions[] = VELTOR_TIME_ZONES(VELTOR_ZONE_DESCRIPTION);

}  // namespace

// Finds the text of row id by stepping over the id texts before it, so the cost grows with the
// index. The caller must pass 0 to TZ_COUNT - 1, such as tzid; the range is not checked here. The
// result points into the constant text above: it stays valid for the whole run and must not be
// freed.
const char* TZ_Description(int id) {
  const char* text = tz_descriptions;
  // The 1 steps over the NUL. For id 2 the first text has 38 characters, so the pointer moves by
  // 39, then the next has 39 and it moves by 40, which lands on offset 79, the start of the text
  // for ACST. Lengths are in bytes, so the UTF-8 accents in some rows do no harm.
  for (int i = 0; i < id; i++) text += std::strlen(text) + 1;
  return text;
}

// Index into tza of the zone in force. Row 0 is "Z", the same choice that "-" makes, so a run
// without a TIMEZONE argument works with an offset of zero.
int tzid = 0;
// The offset of row tzid in hours, positive where local time is ahead of UTC. ArgTimezone sets the
// two together, and code that changes one must change the other. The table's fractions are halves
// and three quarters, which a float holds exactly: 5.75 for NPT is 5 h 45 min, or 20700 s.
float utcoffset = 0.0f;

// Turns the argument's text into tzid and utcoffset. Null leaves both as they are, "-" goes back
// to row 0, and "?" prints the table and ends the program. Other text must equal an abbreviation
// exactly, case included, so "utc" is not found and Chamorro time has to be given as "ChST".
void ArgTimezone(const char* text) {
  if (text == nullptr) return;
  // The whole string is compared, so this does not catch "-1" to "-12", which are rows of the
  // table.
  if (std::strcmp(text, "-") == 0) {
    tzid = 0;
    utcoffset = tza[0].offset_hours;
    return;
  }
  // No return is needed after the call, because PrintTimeZones ends the program.
  if (std::strcmp(text, "?") == 0) PrintTimeZones();
  // Counts by index because the position found becomes tzid, which also serves to look up the
  // description.
  for (int i = 0; i < TZ_COUNT; i++) {
    // The first match wins: "GST" selects the -2.0 row, not the 4.0 one further down. A zone
    // hidden this way can still be had by its offset, here with "+4".
    if (std::strcmp(text, tza[i].abbreviation) == 0) {
      tzid = i;
      utcoffset = tza[i].offset_hours;
      return;
    }
  }
  // Reached only when no row matched; tzid and utcoffset have not been touched by then.
  Fail(nullptr, 0, "Unknown timezone. Try TIMEZONE=?");
}

// Lists the table in row order, one line a zone with tabs between the columns, and does not return
// to its caller.
void PrintTimeZones() {
  // Moves on in step with the rows. Calling TZ_Description for each row would walk the text from
  // its start every time.
  const char* description = tz_descriptions;
  for (const tz_entry& tz : tza) {
    // The sign is printed apart from the magnitude, so that zero and positive offsets show a plus:
    // "+0.00" for Z, "-9.50" for MART. The figure is decimal hours, so "+5.75" is not 5 h 75 min.
    Put(nullptr, OCX_DEBUG, "%s\t%s%.2f\t%s\n", tz.abbreviation,
        tz.offset_hours < 0.0f ? "-" : "+", std::fabs(tz.offset_hours), description);
    // Has to run once for each row, or the descriptions after it would stand beside the wrong
    // zones.
    description += std::strlen(description) + 1;
  }
  // Exits with status 1, so a script sees a request for the list as a run that did not succeed.
  // Handlers registered with atexit still run.
  std::exit(1);
}

}  // namespace veltor
