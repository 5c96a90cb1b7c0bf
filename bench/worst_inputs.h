// The worst inputs found so far for each reader, generated at any size n
// (bytes, rows or tokens, as each case says): the shapes that once made a
// reader superlinear, and the plain large ones beside them. Used by
// worst_case_bench; each returns the bytes a user could hand the program.
#pragma once

#include <string>

#include "platform/codepage.h"

namespace worst {

inline std::string Repeat(const std::string& s, long n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) out += s;
  return out;
}

// ------------------------------------------------------------- input list

inline std::string InputRecord(const std::string& title, const std::string& description) {
  return "<VeskList>\r\n<nameR>" + title + "</nameR>\r\n<nameO>O</nameO>\r\n<sign>S</sign>\r\n" +
         description + "\r\n<year/>\r\n</VeskList>\r\n";
}

// n records of one title (one group head with n - 1 children).
inline std::string InputManyRecords(long n) {
  std::string out = "<ListAll>\r\n";
  const std::string description =
      cp::Text("<obz>[16:9] Рус. DD 5.1 (дубляж), Англ. DD 2.0. Издатель: Alfa. DVD-9</obz>");
  for (long i = 0; i < n; ++i) out += InputRecord(cp::Text("Фильм"), description);
  return out + "</ListAll>\r\n";
}

// One record whose description is one line of about n bytes.
inline std::string InputOneHugeLine(long n) {
  return "<ListAll>\r\n" +
         InputRecord("T", "<obz>" + Repeat(cp::Text("Рус. DD 5.1 (Alfa) "), n / 20) + "</obz>") +
         "</ListAll>\r\n";
}

// ------------------------------------------------------------ dictionaries

// n entries, each name a suffix of the next ("a", "aa", ...) up to 64 bytes,
// then again: every position of a long name ends many names.
inline std::string DictionaryNestedNames(long n) {
  std::string out;
  for (long i = 0; i < n; ++i) out += std::string(static_cast<size_t>(1 + i % 64), 'a') + ";\r\n";
  return out;
}

// One entry of n bytes, no ';'.
inline std::string DictionaryOneHugeEntry(long n) { return std::string(static_cast<size_t>(n), 'x'); }

// -------------------------------------------------------------- analyser

// A company name of n / 4 bytes, and a description of n bytes: 999 tokens
// opening a bracket before one far ')', each token a long prefix of the name.
struct AnalyserCase {
  std::string companies;
  std::string description;
  std::string translators = cp::Text("Сверчков;Тучкин;");
  int repeat = 1;  // analyses per timing, for descriptions too short to time once
};
inline AnalyserCase AnalyserLongBracketPhrases(long n) {
  const std::string name = Repeat("ab", n / 8);
  const std::string token = "(" + name.substr(0, static_cast<size_t>(n / 1000)) + " ";
  return {name + ";", Repeat(token, 999) + ")"};
}

// A company name of 20,000 bytes and a description of n bytes: tokens of
// ten bytes opening a bracket before one far ')' (n / 10 of them, within the
// 1,000 tokens looked at up to n = 10,000). Each phrase is shorter than the
// name, so a lookup per token that scans its phrase costs n^2.
inline AnalyserCase AnalyserBracketsLongName(long n) {
  return {Repeat("( ", 10000) + ";", Repeat("(abcdefgh ", n / 10) + ")", cp::Text("Сверчков;"), 200};
}

// n / 12 distinct translators (of a dictionary of 1,000), each named once in
// a description of n bytes (within the 1,000 tokens looked at up to
// n = 12,000): a list of the names found searched for every name costs n^2.
inline AnalyserCase AnalyserManyTranslators(long n) {
  std::string description, translators;
  for (long i = 0; i < 1000; ++i) {
    const std::string name = cp::Text("Сверч") + std::to_string(100000 + i);
    if (i < n / 12) description += name + " ";
    translators += name + ";";
  }
  return {"Alfa;", description, translators, 200};
}

// One token of n bytes.
inline AnalyserCase AnalyserOneHugeToken(long n) {
  return {"Alfa;", std::string(static_cast<size_t>(n), 'A')};
}

// ----------------------------------------------------------- XML film list

inline std::string XmlColumns() {
  return "<Columns>" +
         Repeat("<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>", 21) +
         "</Columns>";
}
inline std::string XmlDocument(const std::string& items) {
  return "<?xml version=\"1.0\"?>\r\n<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"\">"
         "<List Name=\"L\">" + XmlColumns() + "<Items>" + items + "</Items></List></FilmList>\r\n";
}
inline std::string XmlItem(long id, long group) {
  return "<Item ID=\"" + std::to_string(id) + "\" GroupID=\"" + std::to_string(group) + "\"/>";
}

// n rows hanging alternately under IDs 2 and 3, each of which occurs twice
// in one tree: a search that cannot tell which comes first walks the tree.
inline std::string XmlDuplicateIdsAlternating(long n) {
  std::string items = XmlItem(1, -1) + XmlItem(2, 1) + XmlItem(3, 1) + XmlItem(2, 3) + XmlItem(3, 2);
  for (long i = 0; i < n; ++i) items += XmlItem(10 + i, 2 + i % 2);
  return XmlDocument(items);
}

// A chain of n rows, each the child of the one before.
inline std::string XmlDeepTree(long n) {
  std::string items = XmlItem(0, -1);
  for (long i = 1; i < n; ++i) items += XmlItem(i, i - 1);
  return XmlDocument(items);
}

// A chain of n rows whose IDs repeat every 3 levels, each row's parent named
// by an ID that occurs at many depths.
inline std::string XmlDeepTreeDuplicateIds(long n) {
  std::string items = XmlItem(0, -1);
  for (long i = 1; i < n; ++i) items += XmlItem(i % 3, (i - 1) % 3);
  return XmlDocument(items);
}

// One element with n attributes (refused).
inline std::string XmlManyAttributes(long n) {
  std::string tag = "<FilmList MajorVersion=\"2\"";
  for (long i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"\"";
  return "<?xml version=\"1.0\"?>\r\n" + tag + "/>\r\n";
}

// Elements nested n deep inside a Field (refused).
inline std::string XmlDeepElements(long n) {
  return XmlDocument("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">" + Repeat("<a>", n) +
                     Repeat("</a>", n) + "</Field></Item>");
}

// One cell of n bytes.
inline std::string XmlOneHugeText(long n) {
  return XmlDocument("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">" +
                     Repeat("ж&amp;", n / 7) + "</Field></Item>");
}

}  // namespace worst
