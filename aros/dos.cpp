// dos.library's ReadArgs and FreeArgs: a command line parsed against a
// template such as "P=PARAM/K,SERVERS/M,SYNC/S" into one slot per item.
//
// An item is a keyword with its aliases ("P=PARAM") and modifiers: /A the item
// must be given, /K only with its keyword, /S a switch, /N a number (the slot
// points at a LONG), /M every word that no other item takes (the slot points
// at a null-terminated array), /F the rest of the line. Keywords match without
// regard to case; a value follows its keyword as "KEY value" or "KEY=value".
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "aros/dos.h"
#include "aros/exec.h"
#include "aros/platform.h"
#include "aros/task.h"

namespace aros {
namespace {

// The longest line accepted as the answer to the "?" prompt.
constexpr std::size_t PROMPT_LINE_MAX = 1024;

const IPTR SWITCH_ON = static_cast<IPTR>(static_cast<std::intptr_t>(DOSTRUE));

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// --- The template ------------------------------------------------------------

struct template_item {
  std::vector<std::string> names;  // the keyword and its aliases
  bool required = false;           // /A
  bool keyword_only = false;       // /K
  bool is_switch = false;          // /S
  bool number = false;             // /N
  bool multiple = false;           // /M
  bool rest = false;               // /F

  bool positional() const { return !is_switch && !keyword_only; }
};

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
  for (;;) {
    const char* start = p;
    while (is_name_char(*p)) p++;
    if (p == start) return false;
    item.names.emplace_back(start, p);
    if (*p != '=') break;
    p++;
  }
  for (; *p == '/'; p += 2)
    if (!set_modifier(item, p[1])) return false;
  return (*p == ',' || *p == '\0') && consistent(item);
}

LONG parse_template(CONST_STRPTR tmpl, std::vector<template_item>& items) {
  if (tmpl == nullptr) return ERROR_BAD_TEMPLATE;
  int multiples = 0, rests = 0;
  for (const char* p = tmpl; *p != '\0';) {
    template_item item;
    if (!parse_item(p, item)) return ERROR_BAD_TEMPLATE;
    multiples += item.multiple;
    rests += item.rest;
    items.push_back(std::move(item));
    if (*p == ',' && *++p == '\0') return ERROR_BAD_TEMPLATE;  // a trailing comma
  }
  return (multiples > 1 || rests > 1) ? ERROR_BAD_TEMPLATE : 0;
}

int find_keyword(const std::vector<template_item>& items, const std::string& name) {
  for (std::size_t i = 0; i < items.size(); i++)
    for (const std::string& n : items[i].names)
      if (same_name(n, name)) return static_cast<int>(i);
  return -1;
}

// --- The words of the command line --------------------------------------------

struct word {
  std::string text;
  bool literal = false;      // quoted, or a value split off "KEY=value": never a keyword
  bool quoted_tail = false;  // the word ended in a quoted value: KEY="..."
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_line(char c) { return c == '\n' || c == '\0'; }

// Reads a quoted text from just after its opening quote to its closing one,
// with the escapes *" (quote), *N (line end), *E (escape) and ** (star).
LONG read_quoted(const char*& p, const char* end, std::string& out) {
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
    out += c;
  }
  return ERROR_UNMATCHED_QUOTES;
}

// Splits a line into words at blanks; the line ends at a line end or a NUL.
LONG tokenize(const char* p, const char* end, std::vector<word>& words) {
  for (;;) {
    while (p < end && is_blank(*p)) p++;
    if (p == end || ends_line(*p)) return 0;
    word w;
    if (*p == '"') {
      p++;
      w.literal = true;
      if (LONG err = read_quoted(p, end, w.text)) return err;
    } else {
      while (p < end && !is_blank(*p) && !ends_line(*p)) {
        char c = *p++;
        w.text += c;
        if (c == '=' && p < end && *p == '"') {  // KEY="a value with blanks"
          p++;
          w.quoted_tail = true;
          if (LONG err = read_quoted(p, end, w.text)) return err;
          break;
        }
      }
    }
    words.push_back(std::move(w));
  }
}

LONG line_words(const CSource& source, std::vector<word>& words) {
  LONG begin = source.CS_CurChr < 0 ? 0 : source.CS_CurChr;
  if (source.CS_Length <= begin) return 0;
  return tokenize(source.CS_Buffer + begin, source.CS_Buffer + source.CS_Length, words);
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
LONG prompt_words(CONST_STRPTR tmpl, std::vector<word>& words) {
  std::printf("%s: ", tmpl);
  std::fflush(stdout);
  std::string line;
  bool too_long = false;
  int c;
  for (c = prompt_char(); c != EOF && c != '\n' && c != PROMPT_BREAK; c = prompt_char()) {
    if (line.size() == PROMPT_LINE_MAX)
      too_long = true;  // read on to the line end, so the rest is not taken for input
    else
      line += static_cast<char>(c);
  }
  if (c == PROMPT_BREAK) return ERROR_BREAK;
  if (too_long) return ERROR_LINE_TOO_LONG;
  return tokenize(line.data(), line.data() + line.size(), words);
}

// The process's own arguments: each word as the shell passed it.
LONG own_words(CONST_STRPTR tmpl, std::vector<word>& words) {
  int count = platform::argument_count();
  char** argv = platform::argument_vector();
  for (int i = 1; argv != nullptr && i < count && argv[i] != nullptr; i++)
    words.push_back(word{argv[i]});
  if (words.size() == 1 && words[0].text == "?") {
    words.clear();
    return prompt_words(tmpl, words);
  }
  return 0;
}

// "KEY=value" becomes the keyword and its value, when KEY names an item; a
// bare "KEY=" takes the following word as its value.
std::vector<word> split_assignments(const std::vector<template_item>& items,
                                    std::vector<word> words) {
  std::vector<word> out;
  for (word& w : words) {
    std::size_t eq = w.literal ? std::string::npos : w.text.find('=');
    if (eq == std::string::npos || eq == 0 || find_keyword(items, w.text.substr(0, eq)) < 0) {
      out.push_back(std::move(w));
      continue;
    }
    std::string value = w.text.substr(eq + 1);
    out.push_back(word{w.text.substr(0, eq)});
    if (!value.empty() || w.quoted_tail) out.push_back(word{std::move(value), true});
  }
  return out;
}

// --- Filling the slots -----------------------------------------------------------

// Everything a successful parse hands out, released by FreeArgs. The deques
// keep every element in place as more are added.
struct parse_store {
  bool owns_rdargs = false;
  std::deque<std::string> texts;
  std::deque<LONG> numbers;
  std::vector<char*> multiple_texts;  // the /M item's array, ended by null
  std::vector<LONG*> multiple_numbers;
};

bool parse_number(const std::string& text, LONG& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  bool plus = first != last && *first == '+';
  if (plus) first++;
  if (first == last || !(is_digit(*first) || (!plus && *first == '-'))) return false;
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

std::string join(const std::vector<const word*>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); i++) {
    if (i > from) text += ' ';
    text += words[i]->text;
  }
  return text;
}

class parse {
 public:
  parse(const std::vector<template_item>& items, parse_store& store)
      : items_(items), store_(store), slots_(items.size()), filled_(items.size()) {}

  LONG run(const std::vector<word>& words) {
    std::vector<const word*> positional;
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
  LONG store_value(std::size_t i, const std::string& text) {
    if (items_[i].number) {
      LONG n = 0;
      if (!parse_number(text, n)) return ERROR_BAD_NUMBER;
      store_.numbers.push_back(n);
      slots_[i] = reinterpret_cast<IPTR>(&store_.numbers.back());
    } else {
      store_.texts.push_back(text);
      slots_[i] = reinterpret_cast<IPTR>(store_.texts.back().data());
    }
    filled_[i] = true;
    return 0;
  }

  // Takes every keyword with its value; the other words stay, in order, for
  // the positional items. A keyword's value is the next word, whatever it is.
  LONG take_keywords(const std::vector<word>& words, std::vector<const word*>& positional) {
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
        std::vector<const word*> tail;
        for (std::size_t j = i + 1; j < words.size(); j++) tail.push_back(&words[j]);
        return store_value(item, join(tail, 0));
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
  LONG place_positional(const std::vector<const word*>& words) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < items_.size(); i++) {
      if (!items_[i].positional() || filled_[i]) continue;
      if (items_[i].multiple) {
        multiple_item_ = static_cast<int>(i);
        std::size_t keep = required_after(i);
        while (next < words.size() && words.size() - next > keep) multiple_.push_back(words[next++]);
      } else if (next < words.size()) {
        std::string value = items_[i].rest ? join(words, next) : words[next]->text;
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
    for (const word* w : multiple_) {
      if (LONG err = store_value(item, w->text)) return err;
      if (items_[item].number)
        store_.multiple_numbers.push_back(&store_.numbers.back());
      else
        store_.multiple_texts.push_back(store_.texts.back().data());
    }
    if (items_[item].number) {
      store_.multiple_numbers.push_back(nullptr);
      slots_[item] = reinterpret_cast<IPTR>(store_.multiple_numbers.data());
    } else {
      store_.multiple_texts.push_back(nullptr);
      slots_[item] = reinterpret_cast<IPTR>(store_.multiple_texts.data());
    }
    return 0;
  }

  const std::vector<template_item>& items_;
  parse_store& store_;
  std::vector<IPTR> slots_;  // copied to the caller's array only when all went well
  std::vector<bool> filled_;
  std::vector<const word*> multiple_;
  int multiple_item_ = -1;
};

LONG read_command_line(CONST_STRPTR tmpl, const RDArgs* args, parse_store& store,
                       IPTR* array) {
  std::vector<template_item> items;
  if (LONG err = parse_template(tmpl, items)) return err;
  if (array == nullptr) return ERROR_BAD_TEMPLATE;  // nowhere to put the values
  std::vector<word> words;
  LONG err = (args != nullptr && args->RDA_Source.CS_Buffer != nullptr)
                 ? line_words(args->RDA_Source, words)
                 : own_words(tmpl, words);
  if (err != 0) return err;
  parse p(items, store);
  if ((err = p.run(split_assignments(items, std::move(words)))) != 0) return err;
  p.copy_to(array);
  return 0;
}

}  // namespace

RDArgs* ReadArgs(CONST_STRPTR tmpl, IPTR* array, RDArgs* args) {
  try {
    // Everything that can fail comes before the caller's array is written.
    auto store = std::make_unique<parse_store>();
    std::unique_ptr<RDArgs> owned(args == nullptr ? new RDArgs{} : nullptr);
    store->owns_rdargs = owned != nullptr;
    if (LONG err = read_command_line(tmpl, args, *store, array)) {
      SetIoErr(err);
      return nullptr;
    }
    RDArgs* result = owned != nullptr ? owned.release() : args;
    result->RDA_DAList = reinterpret_cast<IPTR>(store.release());
    return result;
  } catch (const std::bad_alloc&) {
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
}

void FreeArgs(RDArgs* args) {
  if (args == nullptr) return;
  auto* store = reinterpret_cast<parse_store*>(args->RDA_DAList);
  args->RDA_DAList = 0;
  bool owned = store != nullptr && store->owns_rdargs;
  delete store;
  if (owned) delete args;
}

}  // namespace aros
