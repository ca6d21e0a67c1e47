// dos.library's ReadArgs and FreeArgs: a command line parsed against a
// template such as "P=PARAM/K,SERVERS/M,SYNC/S" into one slot per item.
//
// An item is a keyword with its aliases ("P=PARAM") and modifiers: /A the item
// must be given, /K only with its keyword, /S a switch, /N a number (the slot
// points at a LONG), /M every word that no other item takes (the slot points
// at a null-terminated array), /F the rest of the line. Keywords match without
// regard to case; a value follows its keyword as "KEY value" or "KEY=value".
//
// A parse keeps everything it hands out in one block of fixed size, released
// by FreeArgs; its words and the template's items are in fixed tables. A line
// beyond them is refused as too long, a template beyond them as bad.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <poll.h>
#include <unistd.h>

#include "aros/dos.h"
#include "aros/exec.h"
#include "aros/standin/fixed_list.h"
#include "aros/standin/startup.h"
#include "aros/standin/task.h"

namespace aros {
namespace {

// The longest line accepted as the answer to the "?" prompt.
constexpr std::size_t PROMPT_LINE_MAX = 1024;
// The tables of one parse, ample for every line the prompt accepts: its words
// (a "KEY=value" counts as two), and their texts with the /F values, each
// ended by a NUL.
constexpr std::size_t ITEMS_MAX = 64;
constexpr std::size_t WORDS_MAX = PROMPT_LINE_MAX / 2;
constexpr std::size_t TEXT_MAX = 4 * PROMPT_LINE_MAX;

const IPTR SWITCH_ON = static_cast<IPTR>(static_cast<std::intptr_t>(DOSTRUE));

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// --- The template ------------------------------------------------------------

struct template_item {
  std::string_view names;     // the keyword and its aliases, as "Q=QU=QUIET"
  bool required = false;      // /A
  bool keyword_only = false;  // /K
  bool is_switch = false;     // /S
  bool number = false;        // /N
  bool multiple = false;      // /M
  bool rest = false;          // /F

  bool positional() const { return !is_switch && !keyword_only; }
};

using item_list = fixed_list<template_item, ITEMS_MAX>;

bool is_name_char(char c) {
  return c != '\0' && c != ',' && c != '=' && c != '/' && c != ' ' && c != '\t';
}

bool set_modifier(template_item& item, char modifier) {
  switch (ascii_upper(modifier)) {
    case 'A': item.required = true; return true;
    case 'K': item.keyword_only = true; return true;
    case 'S': item.is_switch = true; return true;
    case 'N': item.number = true; return true;
    case 'M': item.multiple = true; return true;
    case 'F': item.rest = true; return true;
    default: return false;
  }
}

// A switch takes no value; a list of words cannot also be a keyword's value
// or the rest of the line.
bool consistent(const template_item& item) {
  if (item.is_switch)
    return !(item.required || item.keyword_only || item.number || item.multiple || item.rest);
  if (item.multiple) return !(item.keyword_only || item.rest);
  if (item.rest) return !item.number;
  return true;
}

// Reads one item "NAME=ALIAS/X/Y" at p and leaves p on the ',' or the end.
bool parse_item(const char*& p, template_item& item) {
  const char* names = p;
  for (;;) {
    const char* start = p;
    while (is_name_char(*p)) p++;
    if (p == start) return false;
    if (*p != '=') break;
    p++;
  }
  item.names = std::string_view(names, static_cast<std::size_t>(p - names));
  for (; *p == '/'; p += 2)
    if (!set_modifier(item, p[1])) return false;
  return (*p == ',' || *p == '\0') && consistent(item);
}

LONG parse_template(CONST_STRPTR tmpl, item_list& items) {
  if (tmpl == nullptr) return ERROR_BAD_TEMPLATE;
  int multiples = 0, rests = 0;
  for (const char* p = tmpl; *p != '\0';) {
    template_item item;
    if (!parse_item(p, item) || !items.push_back(item)) return ERROR_BAD_TEMPLATE;
    multiples += item.multiple;
    rests += item.rest;
    if (*p == ',' && *++p == '\0') return ERROR_BAD_TEMPLATE;  // a trailing comma
  }
  return (multiples > 1 || rests > 1) ? ERROR_BAD_TEMPLATE : 0;
}

// Whether name is one of the item's names, which '=' separates.
bool has_name(const template_item& item, std::string_view name) {
  for (std::size_t at = 0;;) {
    std::size_t eq = item.names.find('=', at);
    std::size_t end = eq == std::string_view::npos ? item.names.size() : eq;
    if (same_name(std::string_view(item.names.data() + at, end - at), name)) return true;
    if (eq == std::string_view::npos) return false;
    at = eq + 1;
  }
}

int find_keyword(const item_list& items, std::string_view name) {
  for (std::size_t i = 0; i < items.size(); i++)
    if (has_name(items[i], name)) return static_cast<int>(i);
  return -1;
}

// --- The words of the command line --------------------------------------------

// Texts one after another in a fixed buffer, each ended by a NUL, written a
// character at a time. Once the buffer is full, end_text says so.
class text_pool {
 public:
  char* begin_text() { return bytes_ + used_; }
  void put(char c) {
    if (used_ < TEXT_MAX)
      bytes_[used_++] = c;
    else
      full_ = true;
  }
  void put(const char* text) {
    for (; *text != '\0'; text++) put(*text);
  }
  // Ends the text begun at start; null when it did not fit.
  char* end_text(char* start) {
    put('\0');
    return full_ ? nullptr : start;
  }

 private:
  char bytes_[TEXT_MAX];
  std::size_t used_ = 0;
  bool full_ = false;
};

struct word {
  char* text = nullptr;      // in the parse's text_pool
  bool literal = false;      // quoted, or a value split off "KEY=value": never a keyword
  bool quoted_tail = false;  // the word ended in a quoted value: KEY="..."
};

using word_list = fixed_list<word, WORDS_MAX>;
using word_refs = fixed_list<const word*, WORDS_MAX>;

// Adds the text begun at start, now ended, as a word.
LONG add_word(word w, char* start, text_pool& texts, word_list& words) {
  w.text = texts.end_text(start);
  return (w.text != nullptr && words.push_back(w)) ? 0 : ERROR_LINE_TOO_LONG;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_line(char c) { return c == '\n' || c == '\0'; }

// Reads a quoted text from just after its opening quote to its closing one,
// with the escapes *" (quote), *N (line end), *E (escape) and ** (star).
LONG read_quoted(const char*& p, const char* end, text_pool& out) {
  while (p < end && !ends_line(*p)) {
    char c = *p++;
    if (c == '"') return 0;
    if (c == '*' && p < end) {
      switch (ascii_upper(*p)) {
        case '"': c = '"'; p++; break;
        case 'N': c = '\n'; p++; break;
        case 'E': c = '\x1b'; p++; break;
        case '*': p++; break;
        default: break;  // a lone star is itself
      }
    }
    out.put(c);
  }
  return ERROR_UNMATCHED_QUOTES;
}

// Splits a line into words at blanks; the line ends at a line end or a NUL.
LONG tokenize(const char* p, const char* end, word_list& words, text_pool& texts) {
  for (;;) {
    while (p < end && is_blank(*p)) p++;
    if (p == end || ends_line(*p)) return 0;
    word w;
    char* start = texts.begin_text();
    if (*p == '"') {
      p++;
      w.literal = true;
      if (LONG err = read_quoted(p, end, texts)) return err;
    } else {
      while (p < end && !is_blank(*p) && !ends_line(*p)) {
        char c = *p++;
        texts.put(c);
        if (c == '=' && p < end && *p == '"') {  // KEY="a value with blanks"
          p++;
          w.quoted_tail = true;
          if (LONG err = read_quoted(p, end, texts)) return err;
          break;
        }
      }
    }
    if (LONG err = add_word(w, start, texts, words)) return err;
  }
}

LONG line_words(const CSource& source, word_list& words, text_pool& texts) {
  LONG begin = source.CS_CurChr < 0 ? 0 : source.CS_CurChr;
  if (source.CS_Length <= begin) return 0;
  return tokenize(source.CS_Buffer + begin, source.CS_Buffer + source.CS_Length, words, texts);
}

constexpr int PROMPT_BREAK = -2;

// The next character of standard input, EOF at its end (or when it cannot be
// read), or PROMPT_BREAK when the user's break comes first. Read one at a
// time, straight from the descriptor, so that nothing after the line is taken
// from the input and the wait can watch the task's wake descriptor as well.
int prompt_char() {
  for (;;) {
    task::drain_wake();  // before looking, so that no raise goes unnoticed
    if (task::peek() & SIGBREAKF_CTRL_C) return PROMPT_BREAK;
    ::pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {task::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return EOF;
    if (ready <= 0 || fds[0].revents == 0) continue;  // a host signal, or a raise
    unsigned char c;
    ::ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
    if (got < 0 && errno == EINTR) continue;
    return EOF;
  }
}

// "?" alone: shows the template and takes the line the user answers with.
// The user's break while the line is typed fails the parse: the line counts
// for nothing.
LONG prompt_words(CONST_STRPTR tmpl, word_list& words, text_pool& texts) {
  std::printf("%s: ", tmpl);
  std::fflush(stdout);
  char line[PROMPT_LINE_MAX];
  std::size_t length = 0;
  bool too_long = false;
  int c;
  for (c = prompt_char(); c != EOF && c != '\n' && c != PROMPT_BREAK; c = prompt_char()) {
    if (length == PROMPT_LINE_MAX)
      too_long = true;  // read on to the line end, so the rest is not taken for input
    else
      line[length++] = static_cast<char>(c);
  }
  if (c == PROMPT_BREAK) return ERROR_BREAK;
  if (too_long) return ERROR_LINE_TOO_LONG;
  return tokenize(line, line + length, words, texts);
}

// The process's own arguments: each word as the shell passed it.
LONG own_words(CONST_STRPTR tmpl, word_list& words, text_pool& texts) {
  int count = platform::argument_count();
  char** argv = platform::argument_vector();
  for (int i = 1; argv != nullptr && i < count && argv[i] != nullptr; i++) {
    char* start = texts.begin_text();
    texts.put(argv[i]);
    if (LONG err = add_word(word{}, start, texts, words)) return err;
  }
  if (words.size() == 1 && std::string_view(words[0].text) == "?") {
    words.clear();
    return prompt_words(tmpl, words, texts);
  }
  return 0;
}

// "KEY=value" becomes the keyword and its value, when KEY names an item; a
// bare "KEY=" takes the following word as its value. The '=' ends the
// keyword's text, so the value is the rest of the same text.
LONG split_assignments(const item_list& items, const word_list& words, word_list& out) {
  for (const word& w : words) {
    char* eq = w.literal ? nullptr : std::strchr(w.text, '=');
    std::size_t key_length = eq != nullptr ? static_cast<std::size_t>(eq - w.text) : 0;
    if (key_length == 0 || find_keyword(items, std::string_view(w.text, key_length)) < 0) {
      if (!out.push_back(w)) return ERROR_LINE_TOO_LONG;
      continue;
    }
    *eq = '\0';
    bool kept = out.push_back(word{w.text});
    if (eq[1] != '\0' || w.quoted_tail) kept = kept && out.push_back(word{eq + 1, true});
    if (!kept) return ERROR_LINE_TOO_LONG;
  }
  return 0;
}

// --- Filling the slots -----------------------------------------------------------

// Everything a successful parse hands out, released by FreeArgs: the texts
// of the words, which the text slots point at, the /F values, the numbers,
// and the /M item's array, ended by null. Nothing in it moves once written.
struct parse_store {
  RDArgs own_rdargs;  // handed out when the caller gave none
  text_pool texts;
  fixed_list<LONG, WORDS_MAX> numbers;
  fixed_list<char*, WORDS_MAX + 1> multiple_texts;
  fixed_list<LONG*, WORDS_MAX + 1> multiple_numbers;
};

bool parse_number(const char* text, LONG& value) {
  const char* first = text;
  const char* last = first + std::strlen(text);
  bool plus = first != last && *first == '+';
  if (plus) first++;
  if (first == last || !(is_digit(*first) || (!plus && *first == '-'))) return false;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

// The words' texts separated by blanks, as one more text; null when it did
// not fit.
char* join(const word* const* words, std::size_t count, text_pool& texts) {
  char* start = texts.begin_text();
  for (std::size_t i = 0; i < count; i++) {
    if (i > 0) texts.put(' ');
    texts.put(words[i]->text);
  }
  return texts.end_text(start);
}

class parse {
 public:
  parse(const item_list& items, parse_store& store) : items_(items), store_(store) {}

  LONG run(const word_list& words) {
    word_refs positional;
    LONG err = take_keywords(words, positional);
    if (err == 0) err = place_positional(positional);
    if (err == 0) err = check_required();
    if (err == 0) err = store_multiple();
    return err;
  }

  // Only the items given are written: the others keep the caller's defaults.
  void copy_to(IPTR* array) const {
    for (std::size_t i = 0; i < items_.size(); i++)
      if (filled_[i]) array[i] = slots_[i];
  }

 private:
  // A word's own text, or a joined one (null when it did not fit).
  LONG store_value(std::size_t i, char* text) {
    if (text == nullptr) return ERROR_LINE_TOO_LONG;
    if (items_[i].number) {
      LONG n = 0;
      if (!parse_number(text, n)) return ERROR_BAD_NUMBER;
      if (!store_.numbers.push_back(n)) return ERROR_LINE_TOO_LONG;
      slots_[i] = reinterpret_cast<IPTR>(&store_.numbers.back());
    } else {
      slots_[i] = reinterpret_cast<IPTR>(text);
    }
    filled_[i] = true;
    return 0;
  }

  // Takes every keyword with its value; the other words stay, in order, for
  // the positional items. A keyword's value is the next word, whatever it is.
  // The lists of words taken from words have room for all of them.
  LONG take_keywords(const word_list& words, word_refs& positional) {
    for (std::size_t i = 0; i < words.size(); i++) {
      int k = words[i].literal ? -1 : find_keyword(items_, words[i].text);
      if (k < 0) {
        positional.push_back(&words[i]);
        continue;
      }
      auto item = static_cast<std::size_t>(k);
      if (items_[item].is_switch) {
        slots_[item] = SWITCH_ON;
        filled_[item] = true;
        continue;
      }
      if (items_[item].multiple) continue;  // its values are the words no item takes
      if (filled_[item]) return ERROR_TOO_MANY_ARGS;
      if (i + 1 == words.size()) return ERROR_KEY_NEEDS_ARG;
      if (items_[item].rest) {
        word_refs tail;
        for (std::size_t j = i + 1; j < words.size(); j++) tail.push_back(&words[j]);
        return store_value(item, join(tail.begin(), tail.size(), store_.texts));
      }
      if (LONG err = store_value(item, words[++i].text)) return err;
    }
    return 0;
  }

  // How many words the required positional items after item still need.
  std::size_t required_after(std::size_t item) const {
    std::size_t need = 0;
    for (std::size_t i = item + 1; i < items_.size(); i++)
      if (items_[i].positional() && items_[i].required && !filled_[i]) need++;
    return need;
  }

  // In template order: one word for each open item, the rest of the words for
  // /F, and for /M every word but those the required items after it need.
  LONG place_positional(const word_refs& words) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < items_.size(); i++) {
      if (!items_[i].positional() || filled_[i]) continue;
      if (items_[i].multiple) {
        multiple_item_ = static_cast<int>(i);
        std::size_t keep = required_after(i);
        while (next < words.size() && words.size() - next > keep) multiple_.push_back(words[next++]);
      } else if (next < words.size()) {
        char* value = items_[i].rest ? join(words.begin() + next, words.size() - next, store_.texts)
                                     : words[next]->text;
        next = items_[i].rest ? words.size() : next + 1;
        if (LONG err = store_value(i, value)) return err;
      }
    }
    return next < words.size() ? ERROR_TOO_MANY_ARGS : 0;
  }

  LONG check_required() const {
    for (std::size_t i = 0; i < items_.size(); i++) {
      bool given = items_[i].multiple ? !multiple_.empty() : filled_[i];
      if (items_[i].required && !given) return ERROR_REQUIRED_ARG_MISSING;
    }
    return 0;
  }

  LONG store_multiple() {
    if (multiple_.empty()) return 0;
    auto item = static_cast<std::size_t>(multiple_item_);
    bool numbers = items_[item].number;
    for (const word* w : multiple_) {
      if (LONG err = store_value(item, w->text)) return err;
      bool kept = numbers ? store_.multiple_numbers.push_back(&store_.numbers.back())
                          : store_.multiple_texts.push_back(w->text);
      if (!kept) return ERROR_LINE_TOO_LONG;
    }
    if (numbers) {
      store_.multiple_numbers.push_back(nullptr);
      slots_[item] = reinterpret_cast<IPTR>(store_.multiple_numbers.data());
    } else {
      store_.multiple_texts.push_back(nullptr);
      slots_[item] = reinterpret_cast<IPTR>(store_.multiple_texts.data());
    }
    return 0;
  }

  const item_list& items_;
  parse_store& store_;
  std::array<IPTR, ITEMS_MAX> slots_{};  // copied to the caller's array only when all went well
  std::array<bool, ITEMS_MAX> filled_{};
  word_refs multiple_;
  int multiple_item_ = -1;
};

LONG read_command_line(CONST_STRPTR tmpl, const RDArgs* args, parse_store& store,
                       IPTR* array) {
  item_list items;
  if (LONG err = parse_template(tmpl, items)) return err;
  if (array == nullptr) return ERROR_BAD_TEMPLATE;  // nowhere to put the values
  word_list words;
  LONG err = (args != nullptr && args->RDA_Source.CS_Buffer != nullptr)
                 ? line_words(args->RDA_Source, words, store.texts)
                 : own_words(tmpl, words, store.texts);
  if (err != 0) return err;
  word_list split;
  if ((err = split_assignments(items, words, split)) != 0) return err;
  parse p(items, store);
  if ((err = p.run(split)) != 0) return err;
  p.copy_to(array);
  return 0;
}

// The store is all plain data: freeing its block ends it.
static_assert(std::is_trivially_destructible_v<parse_store>);

parse_store* new_store() {
  void* block = std::malloc(sizeof(parse_store));
  return block != nullptr ? new (block) parse_store{} : nullptr;
}

}  // namespace

RDArgs* ReadArgs(CONST_STRPTR tmpl, IPTR* array, RDArgs* args) {
  // Everything that can fail comes before the caller's array is written.
  parse_store* store = new_store();
  if (store == nullptr) {
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  if (LONG err = read_command_line(tmpl, args, *store, array)) {
    std::free(store);
    SetIoErr(err);
    return nullptr;
  }
  RDArgs* result = args != nullptr ? args : &store->own_rdargs;
  result->RDA_DAList = reinterpret_cast<IPTR>(store);
  return result;
}

void FreeArgs(RDArgs* args) {
  if (args == nullptr) return;
  auto* store = reinterpret_cast<parse_store*>(args->RDA_DAList);
  args->RDA_DAList = 0;
  std::free(store);  // with its own RDArgs, when that is the one handed out
}

}  // namespace aros
