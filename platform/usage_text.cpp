/*
 * Rewords command-line errors for the user and, separately, looks up the known word closest to a
 * mistyped one. PlainUsageMessage tries its patterns in order, the first that fits wins, and a
 * message that fits none comes back unchanged. NearestWord scores each candidate with Distance.
 */
#include "platform/usage_text.h"

#include <algorithm>

#include "platform/i18n.h"

namespace {

// The first word after ": " in `message`.
std::string FirstWordAfterColon(std::string_view message) {
  const size_t colon = message.find(": ");
  if (colon == std::string_view::npos) return "";
  std::string_view rest = message.substr(colon + 2);
  // Without a further blank, find gives npos and the word runs to the end of the message.
  return std::string(rest.substr(0, rest.find(' ')));
}

// Edit distance with transpositions (optimal string alignment).
size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b, so row 0 and
  // column 0 are pure inserts and deletes.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours cost one edit: "hlep" to "help" is 1 here, where two replacements
      // would make 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string PlainUsageMessage(std::string_view error_name, std::string_view message) {
  // Matched by its text: the library names this error after the command.
  if (message.rfind("The following argument", 0) == 0) {
    const std::string word = FirstWordAfterColon(message);
    // A lone "-" is taken as an argument, not as an option.
    if (!word.empty() && word.front() == '-' && word != "-")
      return i18n::Fill(Tr("unrecognized option '%s'"), {word});
    return i18n::Fill(Tr("unexpected argument '%s'"), {word});
  }
  // "--output: 1 required FILE missing"
  if (error_name == "ArgumentMismatch" && message.find(" required ") != std::string_view::npos &&
      message.size() > 2 && message.front() == '-') {
    return i18n::Fill(Tr("option '%s' needs a value"), {message.substr(0, message.find(':'))});
  }
  // "FILE is required"
  if (error_name == "RequiredError" && message.size() > 12 &&
      message.substr(message.size() - 12) == " is required" &&
      message.find(' ') == message.size() - 12)
    return i18n::Fill(Tr("missing %s"), {message.substr(0, message.size() - 12)});
  return std::string(message);
}

std::string NearestWord(std::string_view word, const std::vector<std::string>& known) {
  std::string best;
  // One above the largest distance accepted, as the comparison below is strict; on a tie the
  // earlier candidate stays.
  size_t best_distance = 3;
  for (const std::string& candidate : known) {
    const size_t d = Distance(word, candidate);
    // The third is taken of the longer of the two words: one edit needs at least 3 letters, two
    // edits at least 6.
    if (d < best_distance && d * 3 <= std::max(word.size(), candidate.size())) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}
